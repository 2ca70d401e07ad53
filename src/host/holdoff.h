// holdoff.h -- lets an action through at most once per period of the tick counter
#pragma once

#include <cstdint>

struct holdoff_t {
    uint32_t deadline = 0;   // milliseconds of the tick counter

    // True when now is past the deadline; a signed 32-bit difference, so the
    // counter may wrap.
    bool passed(uint32_t now) const { return (int32_t)(now - deadline) > 0; }
    // Holds the action off until period milliseconds after now.
    void arm(uint32_t now, uint32_t period) { deadline = now + period; }
};
