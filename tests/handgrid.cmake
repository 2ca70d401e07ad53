# handgrid tests: the built plug-in against the scalar references, every
# pixel, with the worked examples of each stage (the plug-in is opened with
# dlopen; the references share only its record types)
demohost_test(test_handgrid test_handgrid.cpp handgrid_reference.cpp)
target_include_directories(test_handgrid PRIVATE ${SDL2_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/src/effects/handgrid)
target_link_libraries(test_handgrid PRIVATE tinyobjloader::tinyobjloader)
add_dependencies(test_handgrid handgrid)

# Again under AddressSanitizer: broken corner indices, short faces, short
# patterns, render sizes smaller than the target.
add_dependencies(sanitize_tests test_handgrid)
if(DEMOHOST_ASAN)
  gtest_discover_tests(test_handgrid TEST_PREFIX "asan." WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 30 PROPERTIES LABELS sanitize)
endif()
