// midifile.h -- writes a score as a standard MIDI file (type 1)
#pragma once

#include <string>

#include "score.h"

namespace music {

// The bytes of a type-1 standard MIDI file of the score: a conductor track
// (title, time and key signatures, tempo, one marker per section) and one
// track per part (name, program, controllers, notes), each ending at the
// score's end.
std::string midifile(const score_t& s);

}  // namespace music
