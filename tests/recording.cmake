# Recording tests: build/demorecord with the test sequencer, on its own Xvfb
demohost_test(test_recording test_recording.cpp)
add_dependencies(test_recording demorecord demohost rotosat seqtest)
