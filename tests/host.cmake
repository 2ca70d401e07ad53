# Host runtime tests: store, options, loader, start-up and frame loop

# Loader fixtures. VARIANT tells the objects apart in the entry-point log.
function(variant_plugin target variant)
  plugin_module(${target} ${TEST_PLUGIN_DIR} plugins/variant.cpp)
  target_compile_definitions(${target} PRIVATE VARIANT=${variant} ${ARGN})
endfunction()
variant_plugin(t_variant_a 1)
variant_plugin(t_variant_b 2)
variant_plugin(t_nolast 1 NO_LAST)
# Built with GNU unique symbols on purpose: the object cannot be unloaded.
variant_plugin(t_unique 3)
target_compile_options(t_unique PRIVATE -fgnu-unique)
plugin_module(t_noentry ${TEST_PLUGIN_DIR} plugins/noentry.cpp)
demohost_plugin(t_frame ${TEST_PLUGIN_DIR} plugins/frame.cpp)
set(HOST_TEST_PLUGINS t_variant_a t_variant_b t_nolast t_unique t_noentry t_frame seqtest)

demohost_test(test_store test_store.cpp test_options.cpp test_pacing.cpp test_rawframes.cpp)
demohost_test(test_loader test_asset.cpp test_loader.cpp)
add_dependencies(test_loader rotosat ${HOST_TEST_PLUGINS})

# Runs of demohost share the X display: one at a time.
demohost_test(test_host test_host.cpp PROPERTIES RESOURCE_LOCK xdisplay)
target_link_libraries(test_host PRIVATE X11::X11)
add_dependencies(test_host demohost rotosat t_faulty ${HOST_TEST_PLUGINS})

# Every undefined symbol of each plug-in must resolve against the host.
add_test(NAME plugin_symbols
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_plugin_symbols.sh ${CMAKE_BINARY_DIR}/demohost ${PLUGIN_DIR} ${TEST_PLUGIN_DIR}/seqtest.so
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# The desktop capture under Wayland and without any way to capture.
include(capture.cmake)

# The team's size per frame, and the effects' frames on a team that changes.
demohost_test(test_teamsize test_teamsize.cpp)
add_dependencies(test_teamsize rotosat handgrid swquad)
