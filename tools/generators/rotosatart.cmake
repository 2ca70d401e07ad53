# data/rotosat.jpg: build-dir/mkrotosatart data/rotosat.jpg
add_executable(mkrotosatart ${CMAKE_CURRENT_LIST_DIR}/mkrotosatart.cpp)
target_link_libraries(mkrotosatart PRIVATE PkgConfig::STB m)
target_link_libraries(mkrotosatart PRIVATE OpenMP::OpenMP_CXX)
