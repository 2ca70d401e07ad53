# The sync editor: its commands, panel layout and MIDI reader without pixels
set(editor_src ${PROJECT_SOURCE_DIR}/src/editor)
demohost_test(test_editor test_editor.cpp ${editor_src}/editor.cpp ${editor_src}/editview.cpp
  ${editor_src}/drawlist.cpp ${editor_src}/midiread.cpp ${editor_src}/scorelanes.cpp
  ${PROJECT_SOURCE_DIR}/tools/generators/music/score.cpp ${PROJECT_SOURCE_DIR}/tools/generators/music/midifile.cpp)
target_include_directories(test_editor PRIVATE ${editor_src} ${PROJECT_SOURCE_DIR}/tools/generators)

# The editor in demohost's window under an X server of its own, driven by
# xdotool; one X server at a time, as the other window tests
demohost_test(test_editwindow test_editwindow.cpp ${editor_src}/midiread.cpp ${editor_src}/scorelanes.cpp
  PROPERTIES RESOURCE_LOCK own_xserver)
target_include_directories(test_editwindow PRIVATE ${editor_src})
target_link_libraries(test_editwindow PRIVATE X11::X11)
add_dependencies(test_editwindow demohost dynmain)
foreach(effect rotosat swquad handgrid)
  if(TARGET ${effect})
    add_dependencies(test_editwindow ${effect})
  endif()
endforeach()
