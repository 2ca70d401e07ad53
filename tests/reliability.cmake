# Reliability: every effect's frames the same on any number of threads
demohost_test(test_reliability test_reliability.cpp)
target_include_directories(test_reliability PRIVATE ${SDL2_INCLUDE_DIRS})
add_dependencies(test_reliability rotosat swquad handgrid)
