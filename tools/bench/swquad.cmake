# swquad's benchmark part: its reference frame and SDL's scaled blit
target_sources(demobench PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bench_swquad.cpp
  ${PROJECT_SOURCE_DIR}/tests/swquad_reference.cpp)
add_dependencies(demobench swquad)
