# Desktop capture tests: a headless Wayland compositor, a stand-in portal on a private bus

# The stand-in portal: answers Screenshot with a copy of a known file.
add_executable(fakeportal fakeportal.cpp)
set_target_properties(fakeportal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(fakeportal PRIVATE PkgConfig::SDBUS)

# Each test starts its own compositor (and its own XWayland display).
demohost_test(test_capture test_capture.cpp)
target_compile_definitions(test_capture PRIVATE FAKEPORTAL="${CMAKE_BINARY_DIR}/tests/fakeportal")
target_link_libraries(test_capture PRIVATE X11::X11)
add_dependencies(test_capture demohost fakeportal seqtest)
