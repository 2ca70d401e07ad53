// store.h -- named, typed variables shared by host and plug-ins
#pragma once

#include <cstdint>
#include <vector>
#include <glm/vec3.hpp>

// The store: a flat list of slots found or created by name on every access.
// A slot's type is the type of the last operation that named it; a type
// change keeps the value's bytes and reads them through the new type.
// Slot indices never change; the slot array may move as it grows.
class storage_t {
public:
    enum storagetype_t : int32_t {
        type_float = 0,
        type_ptr = 1,
        type_str = 2,
        type_uint64 = 3,
        type_int = 4,
        type_vec3 = 5,
    };

    // Keys hold at most this many characters; a longer key is cut to it.
    static constexpr int max_key = 15;

    struct uniform_t {
        char name[16];
        storagetype_t type;
        union {
            float f;
            void* ptr;
            const char* str;
            uint64_t u64;
            int i;
            float vec[3];
        } value;
    };

    std::vector<uniform_t> uniforms;

    // Finds or creates the slot and sets its type; returns its index.
    // New slots read as zero (null for pointer and string slots).
    int alloc(const char* name, storagetype_t type);

    void addf(const char* name, float v);
    // Returns the float value; creates the slot if missing.
    float getf(const char* name);
    void addptr(const char* name, void* v);
    // Returns the pointer; null for a new slot.
    void* getptr(const char* name);
    // Keeps the caller's pointer: the text is not copied.
    void addstr(const char* name, const char* v);
    const char* getstr(const char* name);
    void add_uint64(const char* name, uint64_t v);
    uint64_t get_uint64(const char* name);
    void add(const char* name, int v);
    int get(const char* name);
    void addvec3(const char* name, glm::vec3 v);
    glm::vec3 getvec3(const char* name);

    // Prints every slot on standard error, one line each.
    void dump();
};

// The one store, created empty before main.
extern storage_t globals;
