// render.h -- plays a standard MIDI file through FluidSynth into samples
#pragma once

#include <string>
#include <vector>

#include "loudness.h"

namespace music {

// The rendering of a score: the whole mix, and each MIDI channel's dry sound
// alone (mono, empty for unused channels) to look for clicks in.
struct rendering_t {
    stereo_t mix;
    std::vector<std::vector<float>> channels;
};

// Renders `frames` frames at `rate` of the MIDI file's bytes with the
// SoundFont, from the first sample, in 64-frame blocks timed by the samples
// themselves: the same samples on every run. False, with a reason, when the
// SoundFont does not load or the file does not play.
bool render(const std::string& smf, const std::string& soundfont, int rate, int frames,
            unsigned channelmask, rendering_t& out, std::string& err);

}  // namespace music
