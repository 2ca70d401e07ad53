# dynmain tests: the text routine and the presenting against their own
# surfaces, and the sequencer run by demohost under a small X server of its own
# One at a time: X servers started together can both take the same display
# number, and one's exit then breaks the other's clients.
demohost_test(test_dynmain test_textdraw.cpp test_present.cpp test_dynmain.cpp
  ${PROJECT_SOURCE_DIR}/src/dynmain/textdraw.cpp ${PROJECT_SOURCE_DIR}/src/dynmain/present.cpp
  ${PROJECT_SOURCE_DIR}/src/dynmain/sequence.cpp
  PROPERTIES RESOURCE_LOCK own_xserver)
target_include_directories(test_dynmain PRIVATE ${PROJECT_SOURCE_DIR}/src/dynmain ${PROJECT_SOURCE_DIR}/src/plugin
  ${STB_INCLUDE_DIRS})
target_link_libraries(test_dynmain PRIVATE OpenMP::OpenMP_CXX X11::X11)
add_dependencies(test_dynmain demohost dynmain t_faulty)
foreach(effect rotosat swquad handgrid)
  if(TARGET ${effect})
    add_dependencies(test_dynmain ${effect})
  endif()
endforeach()

# The sequencer's music decoding, against files the tests write with libsndfile
demohost_test(test_soundtrack test_soundtrack.cpp ${PROJECT_SOURCE_DIR}/src/dynmain/soundtrack.cpp)
target_include_directories(test_soundtrack PRIVATE ${PROJECT_SOURCE_DIR}/src/dynmain)
