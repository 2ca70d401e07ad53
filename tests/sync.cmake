# Sync tracks: the track core, the files, the editor protocol against a test editor
demohost_test(test_sync test_sync.cpp)

# The running demo's tracks: files changed under it, and a test editor (a
# server on 127.0.0.1 at a port of its own) speaking the protocol
demohost_test(test_synclive test_synclive.cpp)
add_dependencies(test_synclive demohost dynmain)
foreach(effect rotosat swquad handgrid)
  if(TARGET ${effect})
    add_dependencies(test_synclive ${effect})
  endif()
endforeach()
