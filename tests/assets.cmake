# Asset helper tests: software textures from files ImageMagick writes, the BSP reader
find_program(MAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MAGICK_CONVERT)
  message(WARNING "ImageMagick's convert not found: the texture tests will fail")
  set(MAGICK_CONVERT /usr/bin/convert)
endif()

demohost_test(test_softtex test_softtex.cpp)
target_compile_definitions(test_softtex PRIVATE MAGICK_CONVERT="${MAGICK_CONVERT}")
find_package(ZLIB REQUIRED)
target_link_libraries(test_softtex PRIVATE ZLIB::ZLIB)
demohost_test(test_qbsp test_qbsp.cpp)
