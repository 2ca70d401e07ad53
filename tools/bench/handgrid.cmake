# handgrid's part of demobench: its scalar reference frame and two peers,
# OpenGL on Mesa's llvmpipe through EGL (no display) and SDL's software renderer
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(OPENGL_GLVND REQUIRED IMPORTED_TARGET opengl)
target_sources(demobench PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bench_handgrid.cpp
  ${PROJECT_SOURCE_DIR}/tests/handgrid_reference.cpp)
target_include_directories(demobench PRIVATE ${PROJECT_SOURCE_DIR}/src/effects/handgrid ${PROJECT_SOURCE_DIR}/src/plugin)
target_link_libraries(demobench PRIVATE PkgConfig::EGL PkgConfig::OPENGL_GLVND tinyobjloader::tinyobjloader)
add_dependencies(demobench handgrid)
