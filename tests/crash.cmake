# Fault guard: faulting fixtures in every entry point, on the main thread and on team workers
test_plugin(t_faulty plugins/faulty.cpp)
target_link_libraries(t_faulty PRIVATE OpenMP::OpenMP_CXX)
demohost_test(test_faultguard test_faultguard.cpp)
add_dependencies(test_faultguard t_faulty t_variant_a)
