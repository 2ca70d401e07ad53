// track.h -- a sync track: a named value keyed on rows of the beat grid
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a key's value goes on to the next key's. The numbers are the ones the
// sync editors send.
enum interp_t : uint8_t {
    interp_step = 0,     // keeps the key's value up to the next key
    interp_linear = 1,   // blends by t
    interp_smooth = 2,   // blends by t*t*(3-2t)
    interp_ramp = 3,     // blends by t*t (eases in)
};
constexpr int interp_count = 4;

struct synckey_t {
    int row;
    float value;
    interp_t interp;
};

// A track's keys, sorted by row, at most one per row. Names of the form
// "group:name" are shown grouped.
struct track_t {
    std::string name;
    std::vector<synckey_t> keys;

    // The value at a row (fractions between rows too): before the first key
    // the first key's value, after the last the last's, with no key 0.
    // Finds its keys from the last lookup's place, so playing forwards or
    // backwards costs a step, a jump a binary search; never allocates.
    double value(double row) const;
    // Index of the key on row, or -1.
    int find(int row) const;
    // Sets the key on k.row (a new one, or the one there replaced).
    void set(const synckey_t& k);
    // Deletes the key on row; false when there was none.
    bool remove(int row);

private:
    mutable size_t hint = 0;   // the key at or before the last row looked up
};

// The value between key a and the next key b at t (0..1 of the way): the
// rule of a's interpolation.
double interp_value(const synckey_t& a, const synckey_t& b, double t);
