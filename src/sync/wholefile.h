// wholefile.h -- files read and written whole: a save never leaves half a file
#pragma once

#include <cstddef>
#include <string>

// Writes path whole: a new file beside it (path + ".part"), flushed to disk,
// renamed over it. On failure the old file is as it was, the new one is
// gone, and why holds the system's reason.
bool write_whole(const std::string& path, const std::string& text, std::string* why);

// The file's bytes, at most limit of them; false when it cannot be read
// (errno says why).
bool read_whole(const std::string& path, std::string* text, size_t limit);
