# The look of the demo: the shipped rotosat picture, the contact sheet command
demohost_test(test_look test_look.cpp)
target_include_directories(test_look PRIVATE ${SDL2_INCLUDE_DIRS})
add_dependencies(test_look mkrotosatart)
