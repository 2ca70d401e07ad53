// clock.h -- the sequence's clock: the music's samples while it plays, the frame time otherwise
#pragma once

#include "options.h"

// The music file played when demo_music names none.
extern const char* const music_default;

// Starts the clock for a (re)loaded sequencer. Once per process it decides
// whether the music plays (not with --nosound, not in a --fixedfps run, not
// without a decodable file or an audio device: one line says which) and
// decodes it; a reloaded sequencer reopens the device where the old one was.
void clock_first(const options_t& o);
// Closes the device before the object goes, keeping its place in the store.
void clock_last();
// Whether the music is the clock.
bool clock_music();

// Seconds since the sequence's start, unwrapped (a looped scene's time runs
// on), less the time paused, moved by clock_set. A --fixedfps run counts
// its first frame as one step.
float clock_since();
// Makes the sequence time (unwrapped) of this frame `to`; the music moves with it.
void clock_set(float to);
bool clock_paused();
// Stops or restarts the clock at sequence time `to`, the music with it.
void clock_pause(bool paused, float to);
