// soundtrack.h -- the music a recording carries: which file, which span, and the ffmpeg run that adds it
#pragma once

#include <string>
#include <vector>

const int sound_rate = 48000;   // samples a second in the video's audio

// How many values a host option takes (--global 2, --display 1, ...; the rest none).
int host_option_arguments(const std::string& a);

struct soundtrack_t {
    bool wanted = true;         // false with --nosound among the host's options
    std::string path;           // the file in use (absolute)
    bool given = false;         // named by --global demo_music

    // Finds the soundtrack for the host options: the last --global
    // demo_music PATH (relative to the current directory), or
    // root/data/nightfold.ogg; --nosound means none. Options are read the
    // way the host reads them, so a value is never taken for an option.
    void choose(const std::vector<std::string>& hostargs, const std::string& root);

    // Whether ffmpeg finds an audio stream in the file; false with the
    // reason in *why.
    bool usable(std::string* why) const;

    // ffmpeg's arguments that put the video file and the span of the music
    // from sequence time start (seconds) into out: the video copied, the
    // audio from sample 48000 * start for exactly as long as the frames,
    // silence after the music's end, as AAC-LC, 48 kHz stereo, 192 kb/s.
    std::vector<std::string> mux_args(const std::string& video, int frames, int fps, double start,
                                      const std::string& out) const;
};
