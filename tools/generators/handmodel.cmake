# data/handu.obj: build-dir/mkhand data/handu.obj
add_executable(mkhand ${CMAKE_CURRENT_LIST_DIR}/mkhand.cpp)
