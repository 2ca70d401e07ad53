// midiread.h -- the notes of a standard MIDI file (type 0 or 1), in seconds, by instrument
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct midinote_t {
    double start, length;   // seconds, through the file's tempo map
    int pitch, velocity;    // velocity 1..127
};

// One instrument: a pitch of the percussion channel (MIDI channel 10), or
// the notes of one channel within one track.
struct midipart_t {
    std::string name;       // the drum's name, or the track's name (or "channel N")
    bool drum;
    int channel;            // 0..15
    int low, high;          // the pitches it holds
    std::vector<midinote_t> notes;   // by start
};

// Reads the file's bytes; false with a reason (no newline) for what is not
// a MIDI file or ends inside an event. Notes still on at their track's end
// last until it.
bool midi_parse(const uint8_t* data, size_t size, std::vector<midipart_t>* parts, std::string* why);
// Reads the file at path (at most 16 MB) as midi_parse.
bool midi_load(const char* path, std::vector<midipart_t>* parts, std::string* why);
