// score.h -- the piece as parts of notes and controller changes in MIDI ticks
#pragma once

#include <string>
#include <vector>

namespace music {

constexpr int ticks_per_beat = 480;
constexpr int ticks_per_sixteenth = ticks_per_beat / 4;
constexpr int drum_channel = 9;  // MIDI channel 10: General MIDI percussion

struct note_t {
    int tick, length, pitch, velocity;
};

struct control_t {
    int tick, number, value;  // a controller change
};

// One instrument on one MIDI channel: one track of the score.
struct part_t {
    std::string name;
    int channel;
    int program;  // General MIDI program, 0-based
    std::vector<control_t> controls;
    std::vector<note_t> notes;
};

// A point where a section of the beat grid starts: its marker and key signature.
struct sectionmark_t {
    int tick;
    std::string name;
    int sharps;  // key signature: sharps (> 0) or flats (< 0)
    bool minor;
};

struct score_t {
    std::string title;
    int tempo_us;  // microseconds per beat
    int beats_per_bar;
    int end_tick;
    std::vector<sectionmark_t> sections;
    std::vector<part_t> parts;
};

// The piece, composed from the beat grid: the same score on every run.
score_t compose();

// Seconds from the start to a tick at the score's one tempo.
double seconds(const score_t& s, int tick);

}  // namespace music
