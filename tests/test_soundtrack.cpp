// test_soundtrack.cpp -- music files decoded to 48 kHz stereo: exact, converted, bounded, refused
#include "soundtrack.h"
#include "testroot.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <cmath>
#include <functional>

// Writes frames of a signal (channel, frame) -> -1..1 with libsndfile.
static std::string writesound(const scratchdir_t& d, const char* name, int format, int rate, int channels,
                              int64_t frames, const std::function<double(int, int64_t)>& signal)
{
    // The header follows from the arguments, and libsndfile picks container and encoding from
    // format, not from the name's ending.
    std::string path = d.file(name);
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A gtest ASSERT needs a void function, so a failed open is recorded with EXPECT and the path
    // still goes back to the caller.
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    if (!f)
        return path;
    // Frames go out in blocks of 4096, interleaved, so sample c of frame i sits at i * channels +
    // c.
    std::vector<double> block((size_t)channels * 4096);
    for (int64_t at = 0; at < frames; at += 4096) {
        // The last block is usually short: 441000 frames are 107 full blocks and one of 2728.
        int64_t n = std::min<int64_t>(4096, frames - at);
        for (int64_t i = 0; i < n; i++)
            for (int c = 0; c < channels; c++)
                block[i * channels + c] = signal(c, at + i);
        sf_writef_double(f, block.data(), n);
    }
    // Closing completes the file, so it must come before a test reads the path.
    sf_close(f);
    return path;
}

static const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

TEST(Soundtrack, SixteenBitStereoAtFortyEightKiloHertzComesBackExactly)
{
    scratchdir_t d;
    // Every 16-bit value on the left, a ramp of another period on the right.
    auto value = [](int c, int64_t i) { return c ? ((i * 7) % 65536 - 32768) : (i % 65536 - 32768); };
    // Written as shorts here, not through writesound, so that no scaling from doubles stands
    // between value() and the file.
    std::string path = d.file("exact.wav");
    SF_INFO info = {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = wav16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    // 100000 frames exceed 65536, so the left side meets every value. Frame 1 holds -32767 on the
    // left and -32761 on the right, which makes swapped sides show up.
    for (int64_t i = 0; i < 100000; i++) {
        short v[2] = {(short)value(0, i), (short)value(1, i)};
        sf_writef_short(f, v, 1);
    }
    sf_close(f);
    soundtrack_t t;
    char why[256] = {};
    ASSERT_TRUE(soundtrack_decode(path.c_str(), 1 << 30, &t, why, sizeof why)) << why;
    ASSERT_EQ(t.frames, 100000);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(t.source_rate, 48000);
    EXPECT_EQ(t.source_channels, 2);
    // Mismatches are counted and checked once, so a broken decoder gives one failure, not
    // thousands.
    int64_t wrong = 0;
    for (int64_t i = 0; i < t.frames; i++)
        wrong += t.samples[2 * i] != value(0, i) || t.samples[2 * i + 1] != value(1, i);
    EXPECT_EQ(wrong, 0);
    soundtrack_free(&t);
    EXPECT_EQ(t.samples, nullptr);
}

// Zero crossings upwards per second on one channel, over frames from..to.
static double frequency(const soundtrack_t& t, int channel, int64_t from, int64_t to)
{
    int up = 0;
    // Starts at from + 1 because each step looks back one frame.
    for (int64_t i = from + 1; i < to; i++)
        up += t.samples[2 * (i - 1) + channel] < 0 && t.samples[2 * i + channel] >= 0;
    // For frames 4800 to 91200, 1.8 seconds, a 1 kHz tone gives about 1800 crossings, and 1800 *
    // 48000 / 86400 = 1000. One crossing more or less shifts the result by about 0.56 Hz.
    return up * 48000.0 / (double)(to - from);
}

TEST(Soundtrack, OtherRatesAndChannelsBecomeFortyEightKiloHertzStereo)
{
    scratchdir_t d;
    struct {
        const char* name;
        int format, rate, channels;
    } cases[] = {
        {"mono44k.wav", wav16, 44100, 1},
        {"stereo96k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2},
        {"six22k.wav", wav16, 22050, 6},
        {"stereo44k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    };
    for (const auto& c : cases) {
        // Two seconds of 1 kHz at half scale in every channel.
        std::string path = writesound(d, c.name, c.format, c.rate, c.channels, 2 * c.rate,
                                      [&](int, int64_t i) { return 0.5 * sin(2 * M_PI * 1000.0 * i / c.rate); });
        soundtrack_t t;
        char why[256] = {};
        ASSERT_TRUE(soundtrack_decode(path.c_str(), 1 << 30, &t, why, sizeof why)) << c.name << ": " << why;
        EXPECT_EQ(t.source_rate, c.rate) << c.name;
        EXPECT_EQ(t.source_channels, c.channels) << c.name;
        // Two seconds are 96000 frames at the output rate, whatever the source rate; the margin
        // leaves room at the ends of converted files.
        EXPECT_NEAR((double)t.frames, 96000.0, 200.0) << c.name;
        // The pitch stays, both sides alike; no sample far over the signal's peak.
        EXPECT_NEAR(frequency(t, 0, 4800, 91200), 1000.0, 2.0) << c.name;
        EXPECT_NEAR(frequency(t, 1, 4800, 91200), 1000.0, 2.0) << c.name;
        // The first and last 0.1 s are left out, so effects at the file's ends do not count.
        int peak = 0;
        for (int64_t i = 4800; i < 91200; i++)
            peak = std::max({peak, abs(t.samples[2 * i]), abs(t.samples[2 * i + 1])});
        // Half scale is about 16384. The wide bounds leave the mixing gain open but catch near
        // silence and clipping: six equal channels simply added would reach three times full
        // scale.
        EXPECT_GT(peak, 4000) << c.name;
        EXPECT_LT(peak, 32000) << c.name;
        soundtrack_free(&t);
    }
}

TEST(Soundtrack, CompressedFilesDecodedInPiecesAreTheOnePassSamples)
{
    scratchdir_t d;
    // Ten seconds of a chord that changes every 0.3 s, so no two pieces look alike.
    auto music = [](int c, int64_t i) {
        // The base note steps through 220, 440, 660, 880 and 1100 Hz; at t = 0.7 the step is 2,
        // giving 660.
        double t = i / 48000.0, f = 220.0 * (1 + (int)(t / 0.3) % 5);
        // The second voice is 3 Hz higher on the right, so the sides differ, and the sum stays
        // within 0.5.
        return 0.3 * sin(2 * M_PI * f * t) + 0.2 * sin(2 * M_PI * (f * 1.5 + c * 3) * t);
    };
    // All are written at 48 kHz stereo, the output format, so samples can be compared one by one.
    for (int format : {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_OGG | SF_FORMAT_OPUS, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        std::string path = writesound(d, "piece", format, 48000, 2, 480000, music);
        // One pass, the plain way.
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        std::vector<float> x((size_t)info.frames * 2);
        sf_count_t n = sf_readf_float(f, x.data(), info.frames);
        sf_close(f);
        soundtrack_t t;
        char why[256] = {};
        ASSERT_TRUE(soundtrack_decode(path.c_str(), 1 << 30, &t, why, sizeof why)) << why;
        ASSERT_EQ(t.frames, n) << format;
        int64_t wrong = 0;
        for (int64_t i = 0; i < n * 2; i++) {
            // A lossy decode can overshoot, and 1.0 * 32768 does not fit 16 bits, so the value is
            // clamped before it is rounded to the nearest integer.
            float v = std::max(-32768.0f, std::min(32767.0f, x[i] * 32768.0f));
            wrong += t.samples[i] != (int16_t)lrintf(v);
        }
        EXPECT_EQ(wrong, 0) << std::hex << format;
        soundtrack_free(&t);
        unlink(path.c_str());
    }
}

TEST(Soundtrack, ReadsNoMoreThanTheLimit)
{
    scratchdir_t d;
    auto tone = [](int, int64_t i) { return 0.25 * sin(i * 0.01); };
    // Both files last ten seconds, one already at the output rate and one that must be converted:
    // 441000 frames at 44100 Hz become about 480000.
    std::string same = writesound(d, "ten.wav", wav16, 48000, 2, 480000, tone);
    std::string other = writesound(d, "ten44.wav", wav16, 44100, 1, 441000, tone);
    for (const std::string& path : {same, other}) {
        soundtrack_t t;
        char why[256] = {};
        // The limit counts output frames: 96000 is two seconds for either file, though the second
        // holds only 88200 source frames in that time.
        ASSERT_TRUE(soundtrack_decode(path.c_str(), 96000, &t, why, sizeof why)) << why;
        EXPECT_EQ(t.frames, 96000) << path;
        EXPECT_TRUE(t.cut) << path;
        soundtrack_free(&t);
        ASSERT_TRUE(soundtrack_decode(path.c_str(), 600000, &t, why, sizeof why)) << why;
        EXPECT_NEAR((double)t.frames, 480000.0, 100.0) << path;
        EXPECT_FALSE(t.cut) << path;
        soundtrack_free(&t);
    }
}

TEST(Soundtrack, BadFilesAreRefusedWithAReason)
{
    scratchdir_t d;
    std::string good = writesound(d, "good.wav", wav16, 48000, 2, 48000, [](int, int64_t i) { return (i % 100) / 200.0; });
    std::vector<uint8_t> wav;
    {
        FILE* f = fopen(good.c_str(), "rb");
        // An int, so that a 0xff byte is not mistaken for EOF.
        int ch;
        while ((ch = fgetc(f)) != EOF)
            wav.push_back((uint8_t)ch);
        fclose(f);
    }
    std::vector<uint8_t> garbage(5000);
    // A fixed formula gives the same bytes on every run.
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (uint8_t)(i * 2654435761u >> 13);
    std::vector<uint8_t> header(wav.begin(), wav.begin() + 44);   // a header and no samples
    // Opening a fifo to read normally blocks until a writer comes, so its type has to be found out
    // without waiting on it.
    mkfifo(d.file("fifo").c_str(), 0644);
    mkdir(d.file("dir").c_str(), 0755);
    std::string nine = writesound(d, "nine.wav", wav16, 48000, 9, 100, [](int, int64_t) { return 0.1; });
    struct {
        std::string path;
        // An empty string is found in any text, so those cases only need some reason to be given.
        const char* reason;   // a part of the reason
    } cases[] = {
        {d.file("missing.ogg"), "No such file"},
        {d.file("dir"), "not a regular file"},
        {d.file("fifo"), "not a regular file"},
        {d.write("empty.wav", {}), ""},
        {d.write("garbage.ogg", garbage), ""},
        {d.write("header.wav", header), "no samples"},
        {nine, "channels"},
    };
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the checks below: a refusal itself has to set null
        // samples and zero frames.
        soundtrack_t t;
        char why[256] = {};
        EXPECT_FALSE(soundtrack_decode(c.path.c_str(), 1 << 20, &t, why, sizeof why)) << c.path;
        EXPECT_EQ(t.samples, nullptr) << c.path;
        EXPECT_EQ(t.frames, 0) << c.path;
        EXPECT_NE(why[0], 0) << c.path;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.path << ": " << why;
        // The reason has to stay on one line.
        EXPECT_EQ(strchr(why, '\n'), nullptr) << c.path;
    }
    // Cut anywhere, the file decodes to what is left or is refused; never more.
    for (size_t keep : {45ul, 100ul, 1000ul, wav.size() - 1}) {
        std::string path = d.write("cut.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + keep));
        soundtrack_t t;
        char why[256] = {};
        if (soundtrack_decode(path.c_str(), 1 << 20, &t, why, sizeof why)) {
            // A stereo 16-bit frame takes 4 bytes after the 44-byte header: keeping 100 bytes
            // leaves 56, at most 14 frames, and keeping 45 leaves no whole frame.
            EXPECT_LE(t.frames, (int64_t)(keep - 44) / 4) << keep;
        }
        // Runs after a refusal too, so a refused decode must leave t fit to be freed.
        soundtrack_free(&t);
    }
}
