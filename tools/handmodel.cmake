# data/handu.obj: build-dir/mkhand data/handu.obj
add_executable(mkhand mkhand.cpp)
