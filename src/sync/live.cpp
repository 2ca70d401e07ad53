// live.cpp -- the process's live track set and the frame's row
#include "live.h"

static trackset_t live;
static double row;

trackset_t& sync_live()
{
    return live;
}

trackset_t& sync_open(const char* dir)
{
    if (live.dir.empty())
        live.open(dir);
    return live;
}

void sync_setrow(double r)
{
    row = r;
}

double sync_row()
{
    return row;
}

double sync_value(const char* name)
{
    return live.value(live.add(name), row);
}
