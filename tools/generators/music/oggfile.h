// oggfile.h -- Ogg Vorbis in memory through libsndfile, with a fixed stream serial
#pragma once

#include <string>

#include "loudness.h"

namespace music {

// The bytes of an Ogg Vorbis file of the sound at a Vorbis quality of 0 to 1
// (libsndfile's scale), with its title. libsndfile draws the stream's serial
// number from the clock; here every page carries the same fixed serial (and
// its checksum again), so the same sound gives the same bytes.
bool encodeogg(const stereo_t& s, double quality, const std::string& title, std::string& out,
               std::string& err);

// Decodes any sound file that libsndfile reads, held in memory, to stereo
// (a mono file on both channels).
bool decodesound(const std::string& bytes, stereo_t& s, std::string& err);

}  // namespace music
