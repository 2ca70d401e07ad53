// searchpath.h -- where plug-ins and data files are found: the working directory's first, then the installed ones
#pragma once

#include <cstddef>

// The file of plug-in NAME, the first of these that exists:
//   "./build/dynamic/" NAME ".so" (the working directory's build),
//   NAME ".so" in each directory of the store key "plugin_path" (separated by ':'),
//   NAME ".so" in the installed plug-in directory (lib/demohost/ beside the
//   program's bin/).
// Writes it into path (size bytes; candidates that do not fit are skipped)
// and returns true. When none exists, writes "./build/dynamic/" NAME ".so"
// and returns false.
bool plugin_file(const char* name, char* path, size_t size);

// A data file by its name in the project ("data/rotosat.jpg"): that path from
// the working directory when it exists, else the installed copy
// (share/demohost/data/... beside the program's bin/) when that exists, else
// the name as given. Writes it into path (size bytes) and returns path.
const char* data_file(const char* name, char* path, size_t size);

// The installed plug-in and data directories of this program (absolute, from
// where the running executable is), without a trailing slash; empty when
// the executable's place cannot be read.
const char* installed_plugin_dir();
const char* installed_data_dir();
