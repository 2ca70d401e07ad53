// track.cpp -- a sync track: a named value keyed on rows of the beat grid
#include "track.h"

#include <algorithm>

// Keeps a track's keys sorted by row, one key per row, and blends between the two around a given
// row. value() finds the pair through a remembered position, while find(), set() and remove() use
// a binary search that relies on the same order.
double interp_value(const synckey_t& a, const synckey_t& b, double t)
{
    // The earlier key shapes the whole span. At t = 0.25 linear keeps 0.25, smooth gives 0.15625
    // and ramp 0.0625.
    switch (a.interp) {
    case interp_step:
        return a.value;
    case interp_linear:
        break;
    case interp_smooth:
        t = t * t * (3.0 - 2.0 * t);
        break;
    case interp_ramp:
        t = t * t;
        break;
    }
    return a.value + (double(b.value) - a.value) * t;
}

// Index of the last key at or before row, or -1 before the first.
static long at_or_before(const std::vector<synckey_t>& keys, size_t& hint, double row)
{
    // The list must not be empty, or n - 1 would wrap around; value() checks that first.
    const size_t n = keys.size();
    // The hint may be stale after an edit, so it is bounded here and tested against the rows
    // below.
    size_t i = hint < n ? hint : n - 1;
    // A step either way from the last place: the common case while playing.
    if (keys[i].row <= row) {
        if (i + 1 >= n || keys[i + 1].row > row)
            return hint = i, (long)i;
        if (i + 2 >= n || keys[i + 2].row > row)
            return hint = i + 1, (long)(i + 1);
    } else if (i > 0 && keys[i - 1].row <= row) {
        return hint = i - 1, (long)(i - 1);
    }
    // Finds the first key after row: with keys at 0, 8 and 16, row 8 finds 16, and the one before
    // it is the answer.
    auto it = std::upper_bound(keys.begin(), keys.end(), row,
                               [](double r, const synckey_t& k) { return r < k.row; });
    if (it == keys.begin())
        return hint = 0, -1L;
    hint = (size_t)(it - keys.begin()) - 1;
    return (long)hint;
}

// Rows before the first key or after the last hold that key's value; a track without keys gives 0.
double track_t::value(double row) const
{
    if (keys.empty())
        return 0.0;
    long i = at_or_before(keys, hint, row);
    if (i < 0)
        return keys.front().value;
    if ((size_t)i + 1 >= keys.size())
        return keys.back().value;
    const synckey_t& a = keys[i];
    const synckey_t& b = keys[i + 1];
    // Rows are unique and ascending, so the divisor is at least 1.
    return interp_value(a, b, (row - a.row) / double(b.row - a.row));
}

static std::vector<synckey_t>::const_iterator lower(const std::vector<synckey_t>& keys, int row)
{
    return std::lower_bound(keys.begin(), keys.end(), row, [](const synckey_t& k, int r) { return k.row < r; });
}

int track_t::find(int row) const
{
    auto it = lower(keys, row);
    return it != keys.end() && it->row == row ? (int)(it - keys.begin()) : -1;
}

void track_t::set(const synckey_t& k)
{
    // Goes through an offset because lower() returns a const iterator, which cannot be assigned
    // through.
    auto it = keys.begin() + (lower(keys, k.row) - keys.cbegin());
    if (it != keys.end() && it->row == k.row)
        *it = k;
    else
        keys.insert(it, k);
}

bool track_t::remove(int row)
{
    int i = find(row);
    if (i < 0)
        return false;
    keys.erase(keys.begin() + i);
    hint = 0;
    return true;
}
