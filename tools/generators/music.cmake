# data/nightfold.mid and data/nightfold.ogg, the soundtrack:
#   build-dir/mkmusic data/nightfold.mid data/nightfold.ogg [SOUNDFONT.sf2]
# The score needs nothing else; rendering it needs FluidSynth (and
# libsndfile, which the sequencer needs too). Without FluidSynth mkmusic is
# still built and writes the score only.
pkg_check_modules(FLUIDSYNTH IMPORTED_TARGET fluidsynth)
set(music_dir ${CMAKE_CURRENT_LIST_DIR}/music)
add_executable(mkmusic ${CMAKE_CURRENT_LIST_DIR}/mkmusic.cpp ${music_dir}/score.cpp
  ${music_dir}/midifile.cpp)
target_include_directories(mkmusic PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${music_dir})
if(FLUIDSYNTH_FOUND)
  target_sources(mkmusic PRIVATE ${music_dir}/render.cpp ${music_dir}/loudness.cpp
    ${music_dir}/master.cpp ${music_dir}/clicks.cpp ${music_dir}/oggfile.cpp)
  target_compile_definitions(mkmusic PRIVATE MKMUSIC_RENDER)
  target_link_libraries(mkmusic PRIVATE PkgConfig::FLUIDSYNTH PkgConfig::SNDFILE)
else()
  message(STATUS "FluidSynth not found: mkmusic writes the score only")
endif()
# the true-peak interpolation's loops vectorised (the same sums in the same order)
set_source_files_properties(${music_dir}/loudness.cpp PROPERTIES COMPILE_OPTIONS -O3)
