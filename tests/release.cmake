# Release: the demo's archive (tools/release.sh), cmake --install, an effect
# built outside the tree against the install, the Debian package. Label
# release; each check is one run of tests/release_test.sh in this build's
# release-tests/ (the archive and the install made once, shared through
# fixtures). Not in the sanitizer build, where a release makes no sense.
if(NOT DEMOHOST_ASAN AND NOT DEMOHOST_FUZZ)
  set(release_scratch ${CMAKE_BINARY_DIR}/release-tests)
  set(release_checks
    ArchiveIsBuilt:archive-build:SETUP:release_archive
    ArchiveRunsThroughItsLauncherFromAnywhere:archive-runs:REQUIRED:release_archive
    ArchiveHasSystemLibrariesOnlyAndNoBuildPaths:archive-self-contained:REQUIRED:release_archive
    ArchiveIsTheSameBytesFromAnotherBuild:archive-same-bytes:REQUIRED:release_archive
    InstalledHostRunsTheDemoFromAnywhere:install:SETUP:release_prefix
    EffectOutOfTheTreeBuildsRunsAndReloads:out-of-tree-effect:REQUIRED:release_prefix
    DebianPackage:deb:NONE:none)
  foreach(c ${release_checks})
    string(REPLACE ":" ";" c "${c}")
    list(GET c 0 name)
    list(GET c 1 check)
    list(GET c 2 kind)
    list(GET c 3 fixture)
    add_test(NAME Release.${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release_test.sh ${check} ${release_scratch} ${CMAKE_BINARY_DIR}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(Release.${name} PROPERTIES LABELS release TIMEOUT 600)
    if(NOT kind STREQUAL NONE)
      set_tests_properties(Release.${name} PROPERTIES FIXTURES_${kind} ${fixture})
    endif()
  endforeach()
  # Both release builds use the cores: not at the same time as each other.
  set_tests_properties(Release.ArchiveIsBuilt Release.ArchiveIsTheSameBytesFromAnotherBuild
    PROPERTIES RESOURCE_LOCK release_build)
endif()

# The search order itself, in every build.
demohost_test(test_searchpath test_searchpath.cpp)
add_dependencies(test_searchpath t_frame)
