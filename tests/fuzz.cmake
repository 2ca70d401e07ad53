# Fuzz targets for the readers of outside input. In a clang build with
# DEMOHOST_FUZZ each is a libFuzzer program, run by the test suite for
# FUZZ_SECONDS (tools/fuzz.sh runs one as long as one likes); in every build
# its committed inputs under tests/fuzz/NAME/ (seeds and every crash found)
# are replayed by a plain driver (under the sanitizers in the sanitizer build).
option(DEMOHOST_FUZZ "build the fuzz targets with libFuzzer (needs clang)" OFF)
set(FUZZ_SECONDS 20 CACHE STRING "seconds each fuzz target runs in the test suite")
set(FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(DEMOHOST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DEMOHOST_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_custom_target(fuzz_targets)
endif()

# fuzz_target(NAME SOURCES... [LIBS ...]): tests/fuzz/fuzz_NAME.cpp with the
# code it reads through, compiled into the target itself so that the engine
# sees (and the sanitizers check) all of it.
function(fuzz_target name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(DEMOHOST_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${FUZZ_DIR}/fuzz_${name}.cpp ${F_UNPARSED_ARGUMENTS})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZERS})
    target_compile_definitions(${target} PRIVATE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZERS})
    add_dependencies(fuzz_targets ${target})
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    # New inputs go to the build's corpus; the committed ones are read only.
    add_test(NAME fuzz.${name}
      COMMAND ${target} -max_total_time=${FUZZ_SECONDS} -timeout=10 -close_fd_mask=3
        -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${corpus} ${FUZZ_DIR}/${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  else()
    set(target fuzz_replay_${name})
    add_executable(${target} ${FUZZ_DIR}/fuzz_${name}.cpp ${FUZZ_DIR}/replay.cpp ${F_UNPARSED_ARGUMENTS})
    add_test(NAME fuzz_replay.${name} COMMAND ${target} ${FUZZ_DIR}/${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/host ${FUZZ_DIR})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()

set(HOST ${PROJECT_SOURCE_DIR}/src/host)
set(EFFECTS ${PROJECT_SOURCE_DIR}/src/effects)

fuzz_target(bsp ${HOST}/qbsp.cpp)
fuzz_target(cmdline ${HOST}/config.cpp ${HOST}/store.cpp LIBS glm::glm)
# swquad's and handgrid's pattern reads share one program: handgrid's boogie
# takes another name there.
set_source_files_properties(${EFFECTS}/handgrid/band.cpp PROPERTIES COMPILE_DEFINITIONS boogie=handgrid_boogie)
set_source_files_properties(${EFFECTS}/handgrid/raster_avx2.cpp ${EFFECTS}/swquad/rows_avx2.cpp
  PROPERTIES COMPILE_OPTIONS -mavx2)
# The team helper of the effects runs its passes through the fault guard.
set(TEXTURE ${HOST}/softtex.cpp ${HOST}/imagedecode.cpp ${HOST}/asset.cpp ${HOST}/config.cpp ${HOST}/store.cpp
  ${HOST}/faultguard.cpp ${HOST}/faultreport.cpp ${HOST}/searchpath.cpp ${HOST}/teampool.cpp)
set(EFFECT_LIBS PkgConfig::JPEG PkgConfig::PNG PkgConfig::SDL2 glm::glm OpenMP::OpenMP_CXX PkgConfig::DW ${CMAKE_DL_LIBS})
fuzz_target(texture ${TEXTURE} ${EFFECTS}/rotosat/sattex.cpp ${EFFECTS}/swquad/strips.cpp
  ${EFFECTS}/swquad/rows_avx2.cpp ${EFFECTS}/handgrid/band.cpp LIBS ${EFFECT_LIBS})
fuzz_target(model ${TEXTURE} ${EFFECTS}/handgrid/model.cpp ${EFFECTS}/handgrid/binning.cpp
  ${EFFECTS}/handgrid/raster.cpp ${EFFECTS}/handgrid/raster_avx2.cpp ${EFFECTS}/handgrid/band.cpp
  LIBS ${EFFECT_LIBS} tinyobjloader::tinyobjloader)
foreach(name texture model)
  foreach(t fuzz_${name} fuzz_replay_${name})
    if(TARGET ${t})
      target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src/plugin ${EFFECTS}/rotosat
        ${EFFECTS}/swquad ${EFFECTS}/handgrid)
    endif()
  endforeach()
endforeach()

# The sequencer's reading of demo_music: libsndfile, then SDL's converter
fuzz_target(music ${PROJECT_SOURCE_DIR}/src/dynmain/soundtrack.cpp LIBS PkgConfig::SNDFILE PkgConfig::SDL2
  OpenMP::OpenMP_CXX)
foreach(t fuzz_music fuzz_replay_music)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src/dynmain)
  endif()
endforeach()

# The seed inputs: build/mkfuzzseeds tests/fuzz
if(NOT DEMOHOST_FUZZ)
  add_executable(mkfuzzseeds ${FUZZ_DIR}/mkseeds.cpp)
  find_package(ZLIB REQUIRED)
  target_link_libraries(mkfuzzseeds PRIVATE PkgConfig::STB PkgConfig::JPEG ZLIB::ZLIB PkgConfig::SNDFILE)
endif()

# The sync track files and the editor protocol's reader
set(SYNC ${PROJECT_SOURCE_DIR}/src/sync)
fuzz_target(trackfile ${SYNC}/track.cpp ${SYNC}/trackset.cpp ${SYNC}/wholefile.cpp)
fuzz_target(syncproto ${SYNC}/syncproto.cpp ${SYNC}/track.cpp ${SYNC}/trackset.cpp ${SYNC}/wholefile.cpp)
foreach(t fuzz_trackfile fuzz_replay_trackfile fuzz_syncproto fuzz_replay_syncproto)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${SYNC})
  endif()
endforeach()

# The sync editor's score: the MIDI reader, and its notes put on the rows
fuzz_target(midi ${PROJECT_SOURCE_DIR}/src/editor/midiread.cpp ${PROJECT_SOURCE_DIR}/src/editor/scorelanes.cpp)
foreach(t fuzz_midi fuzz_replay_midi)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src/editor ${PROJECT_SOURCE_DIR}/src/sync)
  endif()
endforeach()
