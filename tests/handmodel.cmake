# Hand model: the committed data/handu.obj as tinyobjloader reads it, and its
# generator (same bytes again, clear errors).
demohost_test(test_handmodel test_handmodel.cpp)
target_link_libraries(test_handmodel PRIVATE tinyobjloader::tinyobjloader)
target_compile_definitions(test_handmodel PRIVATE MKHAND="$<TARGET_FILE:mkhand>")
add_dependencies(test_handmodel mkhand)
