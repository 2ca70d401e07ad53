# The soundtrack: the committed score (scales, drum grid, length) and its
# generator, the committed Ogg Vorbis's loudness and peak through ffmpeg.
demohost_test(test_music test_music.cpp)
target_include_directories(test_music PRIVATE ${PROJECT_SOURCE_DIR}/tools/generators/music)
target_compile_definitions(test_music PRIVATE MKMUSIC="$<TARGET_FILE:mkmusic>")
add_dependencies(test_music mkmusic)
