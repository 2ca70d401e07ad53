# Recording tests: build/demorecord with the test sequencer, on its own Xvfb
demohost_test(test_recording test_recording.cpp)
add_dependencies(test_recording demorecord demohost rotosat seqtest t_faulty)
# The demo's own sequencer and its effects, for a shortened run of the sequence.
foreach(part dynmain swquad handgrid)
  if(TARGET ${part})
    add_dependencies(test_recording ${part})
  endif()
endforeach()
