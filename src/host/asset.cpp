// asset.cpp -- change detection for a watched file
#include "asset.h"

#include <cstring>
#include <ctime>
#include <sys/stat.h>

// Whole-second times: anything above this is at least one second newer.
static const float change_threshold = 0.02f;

asset_t::asset_t(const char* p)
{
    memset(path, 0, sizeof path);
    polled = false;
    strncpy(path, p, sizeof path - 1);
    mtime = (int64_t)time(nullptr);
}

asset_t::asset_t()
{
    memset(path, 0, sizeof path);
    polled = false;
    mtime = 0;
}

bool asset_t::update()
{
    bool changed = false;
    struct stat st;
    if (path[0] && stat(path, &st) == 0) {
        time_t ft = st.st_mtime;
        double diff = difftime(ft, (time_t)mtime);
        mtime = (int64_t)ft;
        changed = diff > (double)change_threshold;
    }
    if (!polled) {
        polled = true;
        return true;
    }
    return changed;
}
