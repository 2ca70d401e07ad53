# handgrid tests: the built plug-in against the scalar references, every
# pixel, with the worked examples of each stage (the plug-in is opened with
# dlopen; the references share only its record types)
demohost_test(test_handgrid test_handgrid.cpp handgrid_reference.cpp)
target_include_directories(test_handgrid PRIVATE ${SDL2_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/src/effects/handgrid
  ${PROJECT_SOURCE_DIR}/src/plugin)
target_link_libraries(test_handgrid PRIVATE tinyobjloader::tinyobjloader)
add_dependencies(test_handgrid handgrid)

