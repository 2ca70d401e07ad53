# rotosat tests: the built plug-in against the scalar references, every pixel
# (the plug-in is opened with dlopen; only the ring factor's inline vector
# code is compiled in, from its header)
demohost_test(test_rotosat test_rotosat.cpp rotosat_reference.cpp)
target_include_directories(test_rotosat PRIVATE ${SDL2_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/src/effects/rotosat ${PROJECT_SOURCE_DIR}/src/plugin)
add_dependencies(test_rotosat rotosat)

# The frame tests draw the test card, made at test time.
add_dependencies(test_rotosat mkrotosatimage)
