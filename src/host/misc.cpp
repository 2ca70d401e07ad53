// misc.cpp -- host helpers for plug-ins: effect records by name, GL error report
#include "dyneff.h"
#include "store.h"

#include <GL/glew.h>
#include <cstdio>
#include <vector>

// Every effect record made here, for the life of the process: the store's
// slots are not the only reference once the store is destroyed at exit.
static std::vector<dyneff_t*>* const effect_records = new std::vector<dyneff_t*>;

dyneff_t* misc_t::hoidaeffu(storage_t* store, const char* name)
{
    dyneff_t* p = (dyneff_t*)store->getptr(name);
    fprintf(stderr, "got effu '%p'\n", (void*)p);
    fflush(stderr);
    if (!p) {
        p = new dyneff_t();
        effect_records->push_back(p);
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
