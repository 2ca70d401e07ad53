# Hot-reload soak: a running host (fixed frame rate, test sequencer, its own
# Xvfb) whose effect plug-in and image are replaced a few hundred times
foreach(v 1 2)
  plugin_module(t_soakfx_${v} ${TEST_PLUGIN_DIR} plugins/soakfx.cpp)
  target_compile_definitions(t_soakfx_${v} PRIVATE VARIANT=${v})
endforeach()

# Its window shares the X display with the other runs of demohost.
demohost_test(test_soak test_soak.cpp PROPERTIES RESOURCE_LOCK xdisplay)
add_dependencies(test_soak demohost seqtest t_soakfx_1 t_soakfx_2)
