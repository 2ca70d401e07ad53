// scorelanes.h -- the score's instruments as lanes on the editor's rows
#pragma once

#include "editor.h"
#include "midiread.h"

// One lane per part, its notes on the nearest row at rows_per_second (a
// note lasts at least one row).
std::vector<lane_t> score_lanes(const std::vector<midipart_t>& parts, double rows_per_second);
