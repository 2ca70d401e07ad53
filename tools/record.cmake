# Recording: demorecord (the demo to an MP4 through ffmpeg) and hasdisplay
# (whether the demo command can show the demo or must record it)
add_executable(demorecord recorder.cpp process.cpp progress.cpp xvfb.cpp)
add_dependencies(demorecord demohost)

add_executable(hasdisplay hasdisplay.cpp)
target_link_libraries(hasdisplay PRIVATE X11::X11)
