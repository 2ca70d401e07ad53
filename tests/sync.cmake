# Sync tracks: the track core, the files, the editor protocol against a test editor
demohost_test(test_sync test_sync.cpp)
