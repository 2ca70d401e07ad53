// test_music.cpp -- the soundtrack: its score against the beat grid, its generator, its loudness
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "beatgrid.h"
#include "testroot.h"
#include "trackset.h"

namespace {

const char* score_path = "data/nightfold.mid";
const char* soundtrack_path = "data/nightfold.ogg";
const char* soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const double frame = 1.0 / 60;
const double sequence_seconds = beatgrid::bar_time(beatgrid::end_bar);

// ---------------------------------------------------------------------------
// A small standard MIDI file reader: notes, tempo changes, track ends.

struct midinote_t {
    int channel, pitch;
    long on, off;  // ticks; off < 0 while the note is held
};

struct midi_t {
    std::string error;  // empty when the file read cleanly
    int format = -1, division = 0;
    std::vector<std::pair<long, int>> tempos;  // tick, microseconds per beat
    std::vector<midinote_t> notes;
    long end = 0;  // the last track's end, in ticks

    // Seconds at a tick through the tempo changes (120 bpm before the first).
    double seconds(long tick) const
    {
        double t = 0;
        long at = 0;
        int tempo = 500000;
        for (const auto& c : tempos) {
            if (c.first >= tick)
                break;
            t += (double)(c.first - at) * tempo / (1e6 * division);
            at = c.first;
            tempo = c.second;
        }
        return t + (double)(tick - at) * tempo / (1e6 * division);
    }
};

midi_t readmidi(const std::string& b)
{
    midi_t m;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= b.size(); };
    auto u8 = [&]() { return (int)(unsigned char)b[at++]; };
    auto be = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | (uint32_t)u8();
        return v;
    };
    if (!need(14) || b.compare(0, 4, "MThd") != 0) {
        m.error = "no MThd header";
        return m;
    }
    at = 4;
    uint32_t hlen = be(4);
    m.format = (int)be(2);
    int tracks = (int)be(2);
    m.division = (int)be(2);
    at = 8 + hlen;
    if (m.division <= 0 || m.division >= 0x8000) {
        m.error = "division not in ticks per beat";
        return m;
    }
    for (int t = 0; t < tracks; t++) {
        if (!need(8) || b.compare(at, 4, "MTrk") != 0) {
            m.error = "track " + std::to_string(t) + " missing";
            return m;
        }
        at += 4;
        uint32_t len = be(4);
        size_t end = at + len;
        if (end > b.size()) {
            m.error = "track " + std::to_string(t) + " runs past the file";
            return m;
        }
        long tick = 0;
        int status = 0;
        bool ended = false;
        while (at < end && !ended) {
            uint32_t delta = 0;
            int c;
            do {
                c = u8();
                delta = delta << 7 | (c & 0x7F);
            } while ((c & 0x80) && at < end);
            tick += delta;
            if (at < end && (unsigned char)b[at] & 0x80)
                status = u8();
            if (status == 0xFF) {
                int type = u8();
                uint32_t len = 0;
                do {
                    c = u8();
                    len = len << 7 | (c & 0x7F);
                } while (c & 0x80);
                if (type == 0x51 && len == 3)
                    m.tempos.push_back({tick, (int)be(3)});
                else
                    at += len;
                if (type == 0x2F) {
                    ended = true;
                    m.end = std::max(m.end, tick);
                }
                status = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t len = 0;
                do {
                    c = u8();
                    len = len << 7 | (c & 0x7F);
                } while (c & 0x80);
                at += len;
                status = 0;
            } else if (status >= 0x80) {
                int kind = status & 0xF0, ch = status & 0x0F;
                int d1 = u8(), d2 = kind == 0xC0 || kind == 0xD0 ? 0 : u8();
                if (kind == 0x90 && d2 > 0) {
                    m.notes.push_back({ch, d1, tick, -1});
                } else if (kind == 0x80 || kind == 0x90) {
                    for (auto n = m.notes.rbegin(); n != m.notes.rend(); ++n)
                        if (n->channel == ch && n->pitch == d1 && n->off < 0) {
                            n->off = tick;
                            break;
                        }
                }
            } else {
                m.error = "data byte without a status";
                return m;
            }
        }
        if (!ended || at != end) {
            m.error = "track " + std::to_string(t) + " has no end-of-track at its end";
            return m;
        }
    }
    return m;
}

// ---------------------------------------------------------------------------
// What the score must be, as a list of faults found (empty: none).

// The section a bar belongs to.
int sectionofbar(long bar)
{
    int s = 0;
    for (int i = 0; i < beatgrid::section_count; i++)
        if (beatgrid::sections[i].bar <= bar)
            s = i;
    return s;
}

// The section a tick of the score falls in (the score's beats are the grid's).
int sectionoftick(const midi_t& m, long tick)
{
    return sectionofbar(tick / ((long)m.division * beatgrid::beats_per_bar));
}

// The section a time of the sound falls in.
int sectionat(double seconds)
{
    int s = 0;
    for (int i = 0; i < beatgrid::section_count; i++)
        if (beatgrid::bar_time(beatgrid::sections[i].bar) <= seconds + 1e-9)
            s = i;
    return s;
}

std::vector<std::string> scorefaults(const midi_t& m)
{
    std::vector<std::string> f;
    if (!m.error.empty())
        return {m.error};
    if (m.division % 4 != 0)
        return {"a beat of " + std::to_string(m.division) + " ticks has no 16ths"};
    char buf[200];
    for (const midinote_t& n : m.notes) {
        double t = m.seconds(n.on);
        if (n.off < 0) {
            snprintf(buf, sizeof buf, "note %d on channel %d at %.3f s never ends", n.pitch,
                     n.channel + 1, t);
            f.push_back(buf);
        }
        if (n.channel == 9) {
            if (n.on % (m.division / 4) != 0) {
                snprintf(buf, sizeof buf, "drum %d at %.4f s is off the 16th grid", n.pitch, t);
                f.push_back(buf);
            }
            continue;
        }
        const beatgrid::scale_t& s = beatgrid::section_scales[sectionoftick(m, n.on)];
        int degree = ((n.pitch - s.tonic) % 12 + 12) % 12;
        if (!(s.steps & (1u << degree))) {
            snprintf(buf, sizeof buf, "note %d on channel %d at %.3f s is not in %s", n.pitch,
                     n.channel + 1, t, s.name);
            f.push_back(buf);
        }
    }
    double length = m.seconds(m.end);
    if (std::fabs(length - sequence_seconds) > frame) {
        snprintf(buf, sizeof buf, "the score lasts %.4f s, the sequence %.4f s", length,
                 sequence_seconds);
        f.push_back(buf);
    }
    return f;
}

// A one-track type-0 file at the beat grid's tempo and 480 ticks a beat,
// whose track is `events` (delta times included) followed by an end-of-track
// after `tail` ticks.
std::string smf(const std::string& events, const std::string& tail)
{
    int tempo = (int)std::lround(60e6 / beatgrid::bpm);
    std::string track = std::string("\x00\xFF\x51\x03", 4) + (char)(tempo >> 16) +
                        (char)(tempo >> 8 & 0xFF) + (char)(tempo & 0xFF) + events + tail +
                        std::string("\xFF\x2F\x00", 3);
    std::string out("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk", 18);
    for (int s = 24; s >= 0; s -= 8)
        out += (char)(track.size() >> s & 0xFF);
    return out + track;
}

// A delta time as a variable-length number.
std::string vlq(uint32_t v)
{
    std::string s(1, (char)(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), (char)(0x80 | (v & 0x7F)));
    return s;
}

std::string note(uint32_t delta, int status, int pitch, int velocity)
{
    return vlq(delta) + std::string{(char)status, (char)pitch, (char)velocity};
}

struct ran_t {
    int rc;
    std::string out;
};

ran_t run(const std::string& cmd)
{
    ran_t r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, got);
    int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

// The checks themselves, on small files: a sound one and one fault each.
TEST(Music, ScoreChecksCatchFaults)
{
    // the whole sequence at 480 ticks a beat (8 ticks are less than a frame)
    const uint32_t whole = beatgrid::end_bar * beatgrid::beats_per_bar * 480;
    auto tail = [&](uint32_t used) { return vlq(whole - used); };
    // the opening's tonic and a key outside its scale
    const beatgrid::scale_t& opening = beatgrid::section_scales[0];
    const int tonic = 60 + opening.tonic;
    int stranger = tonic;
    while (opening.steps & (1u << ((stranger - opening.tonic) % 12)))
        stranger++;
    const std::string notin = std::string("not in ") + opening.name;
    // the tonic from 0 for a beat; a kick on the second 16th
    std::string good = note(0, 0x90, tonic, 100) + note(120, 0x99, 36, 100) +
                       note(360, 0x80, tonic, 64) + note(0, 0x89, 36, 64);
    struct {
        const char* what;
        std::string file;
        const char* fault;  // a word of the fault expected, or null for none
    } cases[] = {
        {"sound", smf(good, tail(480)), nullptr},
        {"running status and note-on at velocity 0 as the end",
         smf(note(0, 0x90, tonic, 100) + vlq(480) + std::string{(char)tonic, 0}, tail(480)),
         nullptr},
        {"a key outside the opening's scale",
         smf(note(0, 0x90, stranger, 100) + note(480, 0x80, stranger, 64), tail(480)),
         notin.c_str()},
        {"a drum a 32nd late", smf(note(60, 0x99, 38, 100) + note(60, 0x89, 38, 64), tail(120)),
         "off the 16th grid"},
        {"a note never released", smf(note(0, 0x90, tonic, 100), tail(0)), "never ends"},
        {"half a frame short", smf(good, tail(480 + 8)), nullptr},
        {"a 16th too long", smf(good, tail(480 - 120)), "lasts"},
        {"more than a frame short", smf(good, tail(480 + 20)), "lasts"},
        {"cut off", smf(good, tail(480)).substr(0, 30), "runs past"},
        {"not MIDI", std::string("RIFF\x00\x00\x00\x00WAVEfmt ", 16), "MThd"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> faults = scorefaults(readmidi(c.file));
        std::string all;
        for (const std::string& f : faults)
            all += f + "; ";
        if (c.fault)
            EXPECT_NE(all.find(c.fault), std::string::npos) << c.what << ": " << all;
        else
            EXPECT_TRUE(faults.empty()) << c.what << ": " << all;
    }
}

// The committed score: every pitched note in its section's scale, the drums
// on the 16th grid, as long as the sequence, at the beat grid's tempo, and
// music in every section.
TEST(Music, ScoreFollowsTheBeatGrid)
{
    midi_t m = readmidi(readfile(score_path));
    std::vector<std::string> faults = scorefaults(m);
    for (size_t i = 0; i < faults.size() && i < 20; i++)
        ADD_FAILURE() << faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << score_path;
    EXPECT_EQ(m.format, 1);
    ASSERT_EQ(m.tempos.size(), 1u);
    EXPECT_EQ(m.tempos[0].second, (int)std::lround(60e6 / beatgrid::bpm));
    std::vector<int> pitched(beatgrid::section_count), drums(beatgrid::section_count);
    for (const midinote_t& n : m.notes)
        (n.channel == 9 ? drums : pitched)[sectionoftick(m, n.on)]++;
    for (int i = 0; i < beatgrid::section_count; i++)
        EXPECT_GT(pitched[i], 0) << beatgrid::sections[i].name << " has no pitched notes";
    for (int i = 1; i < beatgrid::section_count; i++)
        EXPECT_GT(drums[i], 0) << beatgrid::sections[i].name << " has no drums";
}

// The demo plays to the grid of its track files: the one the music was composed to.
TEST(Music, TheDemosGridIsTheMusics)
{
    trackset_t s;
    ASSERT_GT(s.open("data/sync"), 0);
    EXPECT_EQ(s.grid.bpm, beatgrid::bpm);
    EXPECT_EQ(s.grid.beats_per_bar, beatgrid::beats_per_bar);
    EXPECT_EQ(s.grid.end_bar, beatgrid::end_bar);
    ASSERT_EQ((int)s.grid.sections.size(), beatgrid::section_count);
    for (int i = 0; i < beatgrid::section_count; i++) {
        EXPECT_EQ(s.grid.sections[i].name, beatgrid::sections[i].name);
        EXPECT_EQ(s.grid.sections[i].bar, beatgrid::sections[i].bar) << beatgrid::sections[i].name;
    }
}

// The generator writes the committed score again, byte for byte.
TEST(Music, GeneratorRemakesTheScore)
{
    scratchdir_t dir;
    std::string made = dir.file("score.mid");
    ran_t r = run(std::string(MKMUSIC) + " '" + made + "'");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(readfile(made) == readfile(score_path))
        << "build/mkmusic " << score_path << " remakes it";
}

// And the soundtrack, where FluidSynth and the SoundFont are installed.
TEST(Music, GeneratorRemakesTheSoundtrack)
{
    if (access(soundfont, R_OK) != 0)
        GTEST_SKIP() << soundfont << " is not installed";
    scratchdir_t dir;
    std::string ogg = dir.file("soundtrack.ogg");
    ran_t r = run(std::string(MKMUSIC) + " '" + dir.file("score.mid") + "' '" + ogg + "'");
    if (r.out.find("built without FluidSynth") != std::string::npos)
        GTEST_SKIP() << r.out;
    ASSERT_EQ(r.rc, 0) << r.out;
    std::string made = readfile(ogg), committed = readfile(soundtrack_path);
    EXPECT_EQ(made.size(), committed.size());
    EXPECT_TRUE(made == committed) << "build/mkmusic data/nightfold.mid " << soundtrack_path
                                   << " remakes it";
}

// A SoundFont that does not load: the reason, a failure, the score written all the same.
TEST(Music, GeneratorRefusesASoundFontThatDoesNotLoad)
{
    scratchdir_t dir;
    std::string junk = dir.file("junk.sf2");
    writefile(junk, "RIFF\x10\x00\x00\x00sfbkLIST not a SoundFont");
    std::string ogg = dir.file("soundtrack.ogg");
    ran_t r = run(std::string(MKMUSIC) + " '" + dir.file("score.mid") + "' '" + ogg + "' '" +
                  junk + "'");
    if (r.out.find("built without FluidSynth") != std::string::npos)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("mkmusic: cannot load the SoundFont " + junk), std::string::npos) << r.out;
    EXPECT_TRUE(readfile(dir.file("score.mid")) == readfile(score_path));
    EXPECT_NE(access(ogg.c_str(), F_OK), 0) << "no soundtrack written";
}

// The committed soundtrack as ffmpeg measures it: Ogg Vorbis, 48 kHz stereo,
// as long as the sequence; integrated loudness -14 +/- 1 LUFS, true peak at
// most -1 dBTP, and no scene quieter than -30 LUFS short-term outside the fades
// (from the first whole 3 s window to the fade out).
TEST(Music, SoundtrackLoudnessAndPeak)
{
    ran_t probe = run(std::string("ffprobe -v error -select_streams a:0 -show_entries "
                                  "stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 ") +
                      soundtrack_path);
    ASSERT_EQ(probe.rc, 0) << probe.out;
    char codec[32] = "";
    long rate = 0, channels = 0, samples = 0;
    ASSERT_EQ(sscanf(probe.out.c_str(), "%31[^,],%ld,%ld,%ld", codec, &rate, &channels, &samples), 4)
        << probe.out;
    EXPECT_STREQ(codec, "vorbis");
    EXPECT_EQ(rate, beatgrid::sample_rate);
    EXPECT_EQ(channels, 2);
    EXPECT_NEAR((double)samples / beatgrid::sample_rate, sequence_seconds, frame);

    ran_t r = run(std::string("ffmpeg -hide_banner -nostats -i ") + soundtrack_path +
                  " -af ebur128=peak=true -f null -");
    ASSERT_EQ(r.rc, 0) << r.out;
    size_t summary = r.out.find("Summary:");
    ASSERT_NE(summary, std::string::npos) << r.out;
    double integrated = NAN, peak = NAN;
    size_t i = r.out.find("I:", summary), p = r.out.find("Peak:", summary);
    ASSERT_TRUE(i != std::string::npos && p != std::string::npos) << r.out.substr(summary);
    integrated = strtod(r.out.c_str() + i + 2, nullptr);
    peak = strtod(r.out.c_str() + p + 5, nullptr);
    EXPECT_NEAR(integrated, -14.0, 1.0);
    EXPECT_LE(peak, -1.0);

    // short-term loudness every 100 ms: "t: 12.3 ... S: -15.2 ..."
    std::vector<double> lowest(beatgrid::section_count, HUGE_VAL);
    size_t lines = 0;
    for (size_t at = r.out.find("t: "); at < summary; at = r.out.find("t: ", at + 1)) {
        size_t s = r.out.find("S:", at);
        if (s == std::string::npos || s > summary)
            break;
        double t = strtod(r.out.c_str() + at + 3, nullptr), st = strtod(r.out.c_str() + s + 2, nullptr);
        lines++;
        // ffmpeg gives the first value once a whole 3 s window is there;
        // those up to fade_in + 3 s reach into the fade in
        if (t < std::max(3.0, beatgrid::fade_in_seconds) ||
            t > sequence_seconds - beatgrid::fade_out_seconds)
            continue;
        int sec = sectionat(t - 0.05);  // the window's end falls in this section
        lowest[sec] = std::min(lowest[sec], st);
    }
    EXPECT_GT(lines, 800u);
    for (int k = 0; k < beatgrid::section_count; k++)
        EXPECT_GE(lowest[k], -30.0) << beatgrid::sections[k].name << " falls to " << lowest[k]
                                    << " LUFS short-term";
}
