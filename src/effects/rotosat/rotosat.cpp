// rotosat.cpp -- the rotosat effect frame: texture, time offset, warp choice, filter
#include "rotosat.h"
#include "plugin.h"
#include "searchpath.h"
#include "softtex.h"
#include "store.h"

softtex_t teksi;

void mod_first()
{
    char path[256];
    teksi.set(data_file("data/rotosat.jpg", path, sizeof path));
    teksi.setcb(inittex);
}

void mod_run()
{
    m_effutime -= globals.getf("antitime");
    teksi.update();
    draw_frame(globals.get("rotosateff") != 0);
}

void mod_last()
{
}
