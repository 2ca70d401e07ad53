# rotosat tests: the built plug-in against the scalar references, every pixel
demohost_test(test_rotosat test_rotosat.cpp rotosat_reference.cpp PROPERTIES LABELS sanitize)
target_include_directories(test_rotosat PRIVATE ${SDL2_INCLUDE_DIRS})
add_dependencies(test_rotosat rotosat)
add_dependencies(sanitize_tests test_rotosat)
