# What cmake --install puts where (GNUInstallDirs), in two components:
#   demo: the host, the recorder, the demo's plug-ins, its data and the
#         launcher nightfold (what tools/release.sh archives);
#   dev:  the plug-in frame for effects built outside this tree: headers, the
#         frame's source, the scripted sequencer, a CMake package and a
#         pkg-config file.
include(CMakePackageConfigHelpers)

set(DEMOHOST_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/demohost)
set(DEMOHOST_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/demohost)

install(TARGETS demohost demorecord RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
install(TARGETS ${demo_plugins} LIBRARY DESTINATION ${DEMOHOST_PLUGIN_INSTALL_DIR} COMPONENT demo)
# The launcher, with the install layout written in.
file(RELATIVE_PATH BIN_TO_PREFIX /${CMAKE_INSTALL_BINDIR} /)
string(REGEX REPLACE "/$" "" BIN_TO_PREFIX "${BIN_TO_PREFIX}")
configure_file(src/launcher/nightfold.in ${CMAKE_BINARY_DIR}/nightfold @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/nightfold DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
# All of data/ that the project holds, whatever is added to it; not the
# decoded copies the texture tests leave beside the images, nor hidden files.
install(DIRECTORY data/ DESTINATION ${DEMOHOST_DATA_INSTALL_DIR}/data COMPONENT demo
  PATTERN "*.rgba" EXCLUDE
  REGEX "/\\.[^/]*$" EXCLUDE)

install(TARGETS seqtest LIBRARY DESTINATION ${DEMOHOST_PLUGIN_INSTALL_DIR} COMPONENT dev)
install(FILES
  src/plugin/plugin.h src/plugin/team.h
  src/host/store.h src/host/config.h src/host/hostglobals.h src/host/dyneff.h src/host/asset.h
  src/host/softtex.h src/host/qbsp.h src/host/faultguard.h src/host/teampool.h src/host/searchpath.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/demohost COMPONENT dev)
install(FILES src/plugin/plugin.cpp DESTINATION ${DEMOHOST_DATA_INSTALL_DIR}/plugin COMPONENT dev)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/demohost)
configure_package_config_file(cmake/demohostConfig.cmake.in ${CMAKE_BINARY_DIR}/demohostConfig.cmake
  INSTALL_DESTINATION ${cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR DEMOHOST_PLUGIN_INSTALL_DIR DEMOHOST_DATA_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/demohostConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/demohostConfig.cmake ${CMAKE_BINARY_DIR}/demohostConfigVersion.cmake
  DESTINATION ${cmake_dir} COMPONENT dev)

# The pkg-config file names the prefix from its own place, so an installed
# tree can be moved.
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/demohost.pc.in ${CMAKE_BINARY_DIR}/demohost.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/demohost.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
