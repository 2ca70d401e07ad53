# rotosat tests: the built plug-in against the scalar references, every pixel
# (the plug-in is opened with dlopen; only the ring factor's inline vector
# code is compiled in, from its header)
demohost_test(test_rotosat test_rotosat.cpp rotosat_reference.cpp)
target_include_directories(test_rotosat PRIVATE ${SDL2_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/src/effects/rotosat)
add_dependencies(test_rotosat rotosat)

# Again under AddressSanitizer: an image of the wrong size, widths that are
# not a multiple of four, render sizes past the table and the target.
add_dependencies(sanitize_tests test_rotosat)
if(DEMOHOST_ASAN)
  gtest_discover_tests(test_rotosat TEST_PREFIX "asan." WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 30 PROPERTIES LABELS sanitize)
endif()

# The frame tests draw the test card, made at test time.
add_dependencies(test_rotosat mkrotosatimage)
