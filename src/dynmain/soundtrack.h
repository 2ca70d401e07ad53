// soundtrack.h -- a music file decoded once into 48 kHz stereo 16-bit samples
#pragma once

#include <cstddef>
#include <cstdint>

struct soundtrack_t {
    int16_t* samples = nullptr;   // frames * 2 values, left and right interleaved; malloc'd
    int64_t frames = 0;           // frames decoded, at most the limit asked for
    int source_rate = 0;          // the file's sample rate and channels
    int source_channels = 0;
    bool cut = false;             // the file went on past the limit
};

// The rate the music is decoded to and played at (the music generator's too).
constexpr int audio_rate = 48000;

// The file's channels and rates that are read; others are refused.
constexpr int soundtrack_max_channels = 8;
constexpr int soundtrack_min_rate = 1000;
constexpr int soundtrack_max_rate = 768000;

// Decodes the file at path (anything libsndfile reads) into *out, converted
// to 48 kHz stereo by SDL's audio stream where it differs, and at most
// max_frames output frames of it: the rest is not read. On failure returns
// false with *out empty and a reason in why (no newline).
bool soundtrack_decode(const char* path, int64_t max_frames, soundtrack_t* out, char* why, size_t whylen);

// Frees the samples and empties *t.
void soundtrack_free(soundtrack_t* t);
