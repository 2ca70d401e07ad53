# The Debian package: cpack -G DEB in the build directory (tools/release.sh --deb)
# gives demohost_VERSION_amd64.deb with the host, the demo and its data, the
# plug-in frame and the launcher nightfold in /usr/bin.
set(CPACK_PACKAGE_NAME demohost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brasswing")
set(CPACK_PACKAGE_CONTACT "Brasswing <demohost@brasswing.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time software-rendered demo host and the demo Nightfold")
set(CPACK_PACKAGE_DESCRIPTION "A host program that opens one window over the desktop image that lay
under it and runs a sequencer plug-in and effect plug-ins frame by frame,
every pixel computed on the CPU on all cores, reloading plug-ins and images
when their files change. With the demo Nightfold (the command nightfold),
its music and images, a recorder to MP4, and the plug-in frame (headers, a
CMake package and a pkg-config file) for effects built outside its tree.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The libraries from the programs' and plug-ins' own links (dpkg-shlibdeps),
# and what the demo reads besides them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, xvfb")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped as Debian ships programs (a fault in a plug-in is then reported
# with the function's name, without its source line).
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

# What a Debian package carries besides: the copyright and a changelog
# (compressed without a name or time, so its bytes stay the same).
set(deb_doc ${CMAKE_BINARY_DIR}/deb-doc)
configure_file(cmake/copyright.in ${deb_doc}/copyright @ONLY)
configure_file(cmake/changelog.in ${deb_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${deb_doc}/changelog.gz
  COMMAND gzip -9nf -k ${deb_doc}/changelog
  DEPENDS ${deb_doc}/changelog VERBATIM)
add_custom_target(deb_doc ALL DEPENDS ${deb_doc}/changelog.gz)
install(FILES ${deb_doc}/copyright ${deb_doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/demohost COMPONENT deb)
set(CPACK_COMPONENTS_ALL demo dev deb)

include(CPack)
