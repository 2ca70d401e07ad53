// misc.cpp -- host helpers for plug-ins: effect records by name, GL error report
#include "dyneff.h"
#include "store.h"

#include <GL/glew.h>
#include <cstdio>

dyneff_t* misc_t::hoidaeffu(storage_t* store, const char* name)
{
    dyneff_t* p = (dyneff_t*)store->getptr(name);
    fprintf(stderr, "got effu '%p'\n", (void*)p);
    fflush(stderr);
    if (!p) {
        p = new dyneff_t();
        store->addptr(name, p);
    }
    p->set(name);
    return p;
}

void misc_t::glerror(const char* where)
{
    GLenum e = glGetError();
    if (e != 0) {
        fprintf(stderr, "glerror at '%s': 0x%X\n", where, e);
        fflush(stderr);
    }
}
