// scorelanes.cpp -- the score's instruments as lanes on the editor's rows
#include "scorelanes.h"

#include <cmath>

// Converts each part to a lane, in order. Start and end are rounded separately, so notes that
// touch in time still touch in rows: at 8 rows a second, 0.3 to 0.5 s becomes row 2, length 2.
// Starts outside 0 to 1e8, or NaN, are dropped before the int conversion.
std::vector<lane_t> score_lanes(const std::vector<midipart_t>& parts, double rows_per_second)
{
    std::vector<lane_t> lanes;
    for (const midipart_t& p : parts) {
        lane_t l;
        l.name = p.name;
        l.drum = p.drum;
        l.low = p.low;
        l.high = p.high;
        for (const midinote_t& n : p.notes) {
            double r0 = std::floor(n.start * rows_per_second + 0.5);
            double r1 = std::floor((n.start + n.length) * rows_per_second + 0.5);
            if (!(r0 >= 0.0 && r0 < 1e8))
                continue;
            l.notes.push_back({(int)r0, r1 > r0 ? (int)(r1 - r0) : 1, n.pitch, n.velocity});
        }
        lanes.push_back(std::move(l));
    }
    return lanes;
}
