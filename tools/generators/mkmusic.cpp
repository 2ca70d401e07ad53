// mkmusic.cpp -- composes the soundtrack: data/nightfold.mid, and rendered, data/nightfold.ogg
//
// usage: mkmusic SCORE.mid [SOUNDTRACK.ogg [SOUNDFONT.sf2]]
// Composes the piece on the beat grid of music/beatgrid.h (tempo, bars,
// sections and their scales) and writes it as a standard MIDI file. Given a
// soundtrack path, it plays the score through FluidSynth with a General MIDI
// SoundFont, masters it (-14 LUFS integrated, true peak below -1 dBTP, fade
// in and out) and writes it as Ogg Vorbis, 48 kHz stereo, through libsndfile.
// Deterministic: the same bytes on every run with the same libraries and
// SoundFont. Prints what it measured.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "beatgrid.h"
#include "music/midifile.h"
#include "music/score.h"
#ifdef MKMUSIC_RENDER
#include "music/clicks.h"
#include "music/loudness.h"
#include "music/master.h"
#include "music/oggfile.h"
#include "music/render.h"
#endif

namespace {

const char* default_soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double target_lufs = -14.0;
constexpr double peak_limit_db = -1.3;  // what the decoded file may reach: -1 dBTP less a margin
constexpr double vorbis_quality = 0.5;  // libsndfile's 0..1 scale: about 160 kb/s

bool writefile(const char* path, const std::string& bytes)
{
    FILE* f = fopen(path, "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "mkmusic: cannot write %s: %s\n", path, strerror(errno));
    return ok;
}

#ifdef MKMUSIC_RENDER
// The frame of a tick of the score.
int frameof(const music::score_t& s, int tick, int rate)
{
    return (int)std::lround(music::seconds(s, tick) * rate);
}

// Short-term loudness of each section from the first whole 3 s window
// (which holds the fade in) to the fade out.
void reportsections(const music::stereo_t& s)
{
    std::vector<double> st = music::shortterm(s);
    double total = (double)s.frames() / s.rate;
    for (int i = 0; i < beatgrid::section_count; i++) {
        double from = beatgrid::bar_time(beatgrid::sections[i].bar);
        double to = beatgrid::bar_time(i + 1 < beatgrid::section_count
                                           ? beatgrid::sections[i + 1].bar
                                           : beatgrid::end_bar);
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (size_t k = 0; k < st.size(); k++) {
            double t = 0.1 * (k + 1);  // the end of the 3 s window
            if (t <= from || t > to || t < std::max(3.0, beatgrid::fade_in_seconds) ||
                t > total - beatgrid::fade_out_seconds)
                continue;
            lo = std::min(lo, st[k]);
            hi = std::max(hi, st[k]);
        }
        printf("mkmusic:   %-10s %5.1f to %5.1f s: short-term %6.1f to %6.1f LUFS\n",
               beatgrid::sections[i].name, from, to, lo, hi);
    }
}

int rendersoundtrack(const music::score_t& score, const std::string& smf, const char* path,
                     const char* soundfont)
{
    const int rate = beatgrid::sample_rate;
    const int frames = frameof(score, score.end_tick, rate);
    unsigned mask = 0;
    for (const music::part_t& p : score.parts)
        mask |= 1u << p.channel;
    music::rendering_t r;
    std::string err;
    if (!music::render(smf, soundfont, rate, frames, mask, r, err)) {
        fprintf(stderr, "mkmusic: %s\n", err.c_str());
        return 1;
    }
    printf("mkmusic: rendered %d frames with %s: raw %.1f LUFS\n", frames, soundfont,
           music::integrated(r.mix));

    // a drum's start is its hit, a sharp edge by design: its end is what may click
    for (const music::part_t& p : score.parts) {
        std::vector<int> starts, ends;
        for (const music::note_t& n : p.notes) {
            starts.push_back(frameof(score, n.tick, rate));
            ends.push_back(frameof(score, n.tick + n.length, rate));
        }
        if (p.channel == music::drum_channel) {
            std::vector<int> quiet;  // ends where no hit starts
            for (int e : ends)
                if (std::find(starts.begin(), starts.end(), e) == starts.end())
                    quiet.push_back(e);
            ends = quiet;
        }
        music::click_t on = music::worstedge(r.channels[p.channel], starts);
        music::click_t off = music::worstedge(r.channels[p.channel], ends);
        printf("mkmusic: clicks: %-8s %4zu starts: worst %5.2f at %6.3f s; %4zu ends: worst %5.2f "
               "at %6.3f s\n",
               p.name.c_str(), starts.size(), on.ratio, (double)on.frame / rate, ends.size(),
               off.ratio, (double)off.frame / rate);
    }

    double ceiling = peak_limit_db - 0.7;  // the encoder adds up to about 0.6 dB to the peaks
    std::string ogg;
    music::stereo_t decoded;
    double gain = 0, limited = 0, peak = 0;
    for (int round = 0; round < 5; round++) {
        music::stereo_t m = music::master(r.mix, target_lufs, ceiling, beatgrid::fade_in_seconds,
                                          beatgrid::fade_out_seconds, gain, limited);
        if (!music::encodeogg(m, vorbis_quality, score.title, ogg, err) ||
            !music::decodesound(ogg, decoded, err)) {
            fprintf(stderr, "mkmusic: %s\n", err.c_str());
            return 1;
        }
        peak = music::decibels(music::truepeak(decoded));
        if (peak <= peak_limit_db)
            break;
        ceiling -= peak - peak_limit_db + 0.05;  // the encoder's overshoot
    }
    if (decoded.frames() != frames || peak > peak_limit_db) {
        fprintf(stderr, "mkmusic: the encoded soundtrack has %d frames (not %d) or peaks at %.2f dBTP\n",
                decoded.frames(), frames, peak);
        return 1;
    }
    if (!writefile(path, ogg))
        return 1;
    int clipped = 0;
    for (int i = 0; i < decoded.frames(); i++)
        clipped += std::fabs(decoded.l[i]) >= 1.0f || std::fabs(decoded.r[i]) >= 1.0f;
    music::click_t step = music::largeststep(decoded.l);
    printf("mkmusic: soundtrack %s: %zu bytes, %.3f s; gain %+.1f dB, limiter at most %.1f dB "
           "(ceiling %.2f dBTP)\n",
           path, ogg.size(), (double)decoded.frames() / rate, gain, -limited, ceiling);
    printf("mkmusic:   integrated %.2f LUFS, true peak %.2f dBTP, range %.1f LU, %d clipped "
           "samples, largest step %.3f at %.3f s\n",
           music::integrated(decoded), peak, music::loudnessrange(decoded), clipped, step.ratio,
           (double)step.frame / rate);
    reportsections(decoded);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: mkmusic SCORE.mid [SOUNDTRACK.ogg [SOUNDFONT.sf2]]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    auto start = std::chrono::steady_clock::now();
    music::score_t score = music::compose();
    std::string smf = music::midifile(score);
    if (!writefile(argv[1], smf))
        return 1;
    size_t notes = 0;
    for (const music::part_t& p : score.parts)
        notes += p.notes.size();
    printf("mkmusic: score %s: %zu bytes, %zu tracks, %zu notes, %.3f s at %.1f bpm\n", argv[1],
           smf.size(), score.parts.size() + 1, notes, music::seconds(score, score.end_tick),
           beatgrid::bpm);
    int status = 0;
    if (argc >= 3) {
#ifdef MKMUSIC_RENDER
        status = rendersoundtrack(score, smf, argv[2], argc > 3 ? argv[3] : default_soundfont);
#else
        fprintf(stderr, "mkmusic: built without FluidSynth: cannot make %s\n",
                argv[2]);
        status = 1;
#endif
    }
    printf("mkmusic: %.1f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status;
}
