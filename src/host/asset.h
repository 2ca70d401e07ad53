// asset.h -- a watched file: a path and the last modification time seen
#pragma once

#include <cstdint>

struct asset_t {
    char path[256];
    int64_t mtime;   // seconds; last modification time seen
    bool polled;     // false until update has run once

    // Watches path (at most 255 characters); mtime starts at the current time.
    asset_t(const char* path);
    asset_t();

    // True on the first call, then when the file is at least a second newer
    // than the time last seen. A failed status query reports no change and
    // keeps mtime.
    bool update();
};
