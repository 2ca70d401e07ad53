# data/pattern1.png: build-dir/mkpattern data/pattern1.png
add_executable(mkpattern ${CMAKE_CURRENT_LIST_DIR}/mkpattern.cpp)
target_link_libraries(mkpattern PRIVATE PkgConfig::STB m)
