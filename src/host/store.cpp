// store.cpp -- named, typed variables shared by host and plug-ins
#include "store.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// Keeps a growing array of fixed-size records and finds them by a linear search on their names.
// Each typed accessor, getters included, goes through alloc, which finds or appends the slot and
// stamps it with the accessor's type before the value is touched. dump goes by that stamp, so
// reading a slot under another type also changes how it prints.
storage_t globals;

// Compares a key with a slot name over the stored width: a key longer than
// max_key is the same key as its first max_key characters.
static bool samekey(const char* slot, const char* name)
{
    // With max_key at 15, a 16-character name matches the slot that holds its first 15.
    return strncmp(slot, name, storage_t::max_key) == 0;
}

int storage_t::alloc(const char* name, storagetype_t type)
{
    for (size_t i = 0; i < uniforms.size(); i++) {
        if (samekey(uniforms[i].name, name)) {
            uniforms[i].type = type;
            return (int)i;
        }
    }
    uniform_t u;
    // Clearing the whole record makes new values read as zero and leaves name[15] as the
    // terminator, since at most 15 characters are copied below.
    memset(&u, 0, sizeof u);
    size_t len = strlen(name);
    if (len > (size_t)max_key) {
        fprintf(stderr, "store key '%s' longer than %i characters, kept as '%.*s'\n",
                name, max_key, max_key, name);
        fflush(stderr);
        len = max_key;
    }
    memcpy(u.name, name, len);
    u.type = type;
    uniforms.push_back(u);
    return (int)uniforms.size() - 1;
}

// alloc returns an index, not a pointer, and finishes before the array is indexed, so a slot
// appended there cannot leave a stale address here.
void storage_t::addf(const char* name, float v) { uniforms[alloc(name, type_float)].value.f = v; }
float storage_t::getf(const char* name) { return uniforms[alloc(name, type_float)].value.f; }
void storage_t::addptr(const char* name, void* v) { uniforms[alloc(name, type_ptr)].value.ptr = v; }
void* storage_t::getptr(const char* name) { return uniforms[alloc(name, type_ptr)].value.ptr; }
void storage_t::addstr(const char* name, const char* v) { uniforms[alloc(name, type_str)].value.str = v; }
const char* storage_t::getstr(const char* name) { return uniforms[alloc(name, type_str)].value.str; }
void storage_t::add_uint64(const char* name, uint64_t v) { uniforms[alloc(name, type_uint64)].value.u64 = v; }
uint64_t storage_t::get_uint64(const char* name) { return uniforms[alloc(name, type_uint64)].value.u64; }
void storage_t::add(const char* name, int v) { uniforms[alloc(name, type_int)].value.i = v; }
int storage_t::get(const char* name) { return uniforms[alloc(name, type_int)].value.i; }

void storage_t::addvec3(const char* name, glm::vec3 v)
{
    // This pointer holds only until the next alloc, whose push_back may move the array.
    float* d = uniforms[alloc(name, type_vec3)].value.vec;
    d[0] = v.x;
    d[1] = v.y;
    d[2] = v.z;
}

glm::vec3 storage_t::getvec3(const char* name)
{
    const float* s = uniforms[alloc(name, type_vec3)].value.vec;
    return glm::vec3(s[0], s[1], s[2]);
}

void storage_t::dump()
{
    for (size_t i = 0; i < uniforms.size(); i++) {
        const uniform_t& u = uniforms[i];
        fprintf(stderr, "var %i,'%s' (%i): ", (int)i, u.name, (int)u.type);
        fflush(stderr);
        switch (u.type) {
        case type_float: fprintf(stderr, "%f", u.value.f); break;
        case type_ptr: fprintf(stderr, "%p", u.value.ptr); break;
        case type_str: fprintf(stderr, "'%s'", u.value.str ? u.value.str : "(null)"); break;
        // The width is a minimum: 255 prints as 0x000000FF, larger values take up to 16 digits.
        case type_uint64: fprintf(stderr, "0x%08" PRIX64, u.value.u64); break;
        case type_int: fprintf(stderr, "0x%08X", (unsigned)u.value.i); break;
        case type_vec3: fprintf(stderr, "<%f, %f, %f>", u.value.vec[0], u.value.vec[1], u.value.vec[2]); break;
        }
        fflush(stderr);
        fprintf(stderr, "\n");
        fflush(stderr);
    }
}
