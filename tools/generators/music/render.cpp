// render.cpp -- plays a standard MIDI file through FluidSynth into samples
//
// The synth runs offline on one thread: the MIDI player is timed by the
// samples rendered (not by a clock), so every event falls on the same 64-frame
// block on every run. Each MIDI channel has its own dry output pair (audio
// groups); reverb and chorus come out of one effects pair each and are mixed
// back in.
#include "render.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdio>

namespace music {
namespace {

constexpr int block = 64;
constexpr int groups = 16;

// FluidSynth's warnings and notes stay quiet; its errors are printed.
void quiet(int level, const char* message, void*)
{
    if (level <= FLUID_ERR)
        fprintf(stderr, "mkmusic: fluidsynth: %s\n", message);
}

}  // namespace

bool render(const std::string& smf, const std::string& soundfont, int rate, int frames,
            unsigned channelmask, rendering_t& out, std::string& err)
{
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, quiet, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.audio-channels", groups);
    fluid_settings_setint(settings, "synth.audio-groups", groups);
    fluid_settings_setint(settings, "synth.effects-groups", 1);
    fluid_settings_setint(settings, "synth.polyphony", 512);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_settings_setint(settings, "synth.reverb.active", 1);
    fluid_settings_setint(settings, "synth.chorus.active", 1);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = nullptr;
    bool ok = false;
    if (!synth) {
        err = "cannot start the synthesiser";
    } else if (fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        err = "cannot load the SoundFont " + soundfont;
    } else {
        fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_HIGHEST);
        player = new_fluid_player(synth);
        if (!player || fluid_player_add_mem(player, smf.data(), smf.size()) != FLUID_OK ||
            fluid_player_play(player) != FLUID_OK)
            err = "the synthesiser cannot play the score";
        else
            ok = true;
    }
    if (ok) {
        out.mix.rate = rate;
        out.mix.l.assign(frames, 0.0f);
        out.mix.r.assign(frames, 0.0f);
        out.channels.assign(groups, {});
        for (int c = 0; c < groups; c++)
            if (channelmask & (1u << c))
                out.channels[c].assign(frames, 0.0f);
        static float dry[2 * groups][block], fx[4][block];
        float* dryp[2 * groups];
        float* fxp[4];
        for (int i = 0; i < 2 * groups; i++)
            dryp[i] = dry[i];
        for (int i = 0; i < 4; i++)
            fxp[i] = fx[i];
        for (int at = 0; at < frames && ok; at += block) {
            for (auto& b : dry)
                std::fill(b, b + block, 0.0f);
            for (auto& b : fx)
                std::fill(b, b + block, 0.0f);
            if (fluid_synth_process(synth, block, 4, fxp, 2 * groups, dryp) != FLUID_OK) {
                err = "the synthesiser stopped";
                ok = false;
            }
            int n = std::min(block, frames - at);
            for (int i = 0; i < n; i++) {
                float l = fx[0][i] + fx[2][i], r = fx[1][i] + fx[3][i];
                for (int c = 0; c < groups; c++) {
                    l += dry[2 * c][i];
                    r += dry[2 * c + 1][i];
                    if (!out.channels[c].empty())
                        out.channels[c][at + i] = 0.5f * (dry[2 * c][i] + dry[2 * c + 1][i]);
                }
                out.mix.l[at + i] = l;
                out.mix.r[at + i] = r;
            }
        }
    }
    if (player) {
        fluid_player_stop(player);
        delete_fluid_player(player);
    }
    if (synth)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return ok;
}

}  // namespace music
