# Fault guard, live coding: faulting fixtures in every entry point; the effect scaffold and rebuild on save
test_plugin(t_faulty plugins/faulty.cpp)
target_link_libraries(t_faulty PRIVATE OpenMP::OpenMP_CXX)
demohost_test(test_faultguard test_faultguard.cpp)
add_dependencies(test_faultguard t_faulty t_variant_a)

# Live coding: the effect scaffold and rebuild on save, in a scratch copy of the sources
demohost_test(test_livecoding test_livecoding.cpp PROPERTIES RESOURCE_LOCK xdisplay)
add_dependencies(test_livecoding demohost demobench seqtest)
