# Sync tracks: the track core
demohost_test(test_sync test_sync.cpp ${PROJECT_SOURCE_DIR}/src/sync/track.cpp)
target_include_directories(test_sync PRIVATE ${PROJECT_SOURCE_DIR}/src/sync)
