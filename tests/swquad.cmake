# swquad tests: the built plug-in against the scalar references and SDL's
# scaled blit, whole targets over consecutive frames (the plug-in is opened
# with dlopen). Its window test runs demohost on the shared X display, so the
# executable takes the display's lock like the host tests.
demohost_test(test_swquad test_swquad.cpp swquad_reference.cpp PROPERTIES RESOURCE_LOCK xdisplay)
target_include_directories(test_swquad PRIVATE ${SDL2_INCLUDE_DIRS})
add_dependencies(test_swquad swquad mkpattern demohost seqtest)

