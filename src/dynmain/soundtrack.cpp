// soundtrack.cpp -- a music file decoded once into 48 kHz stereo 16-bit samples
#include "soundtrack.h"

#include <SDL_audio.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

static const int out_rate = audio_rate;

// Appends n stereo float frames to t as 16-bit samples, at most up to max
// frames; grows the block by doubling. false when memory runs out.
static bool append(soundtrack_t* t, int64_t* room, const float* x, int64_t n, int64_t max)
{
    if (n > max - t->frames)
        n = max - t->frames;
    if (t->frames + n > *room) {
        int64_t want = *room ? *room : out_rate * 8;
        while (want < t->frames + n)
            want *= 2;
        if (want > max)
            want = max;
        void* p = realloc(t->samples, (size_t)want * 2 * sizeof(int16_t));
        if (!p)
            return false;
        t->samples = (int16_t*)p;
        *room = want;
    }
    int16_t* o = t->samples + t->frames * 2;
    for (int64_t i = 0; i < n * 2; i++) {
        // A 16-bit source read as float (value / 32768) comes back exactly.
        float v = x[i] * 32768.0f;
        if (v != v)
            v = 0.0f;
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        o[i] = (int16_t)lrintf(v);
    }
    t->frames += n;
    return true;
}

// A compressed file at 48 kHz stereo decodes in pieces, each from its own
// handle seeked to its start, on all cores: libsndfile's seeks in Ogg
// (Vorbis, Opus) and FLAC land on the exact sample, so the pieces join into
// what one pass gives. False, with nothing kept, when a piece cannot be
// read to its length (a header that promises more than the file holds):
// then the caller decodes in one pass.
static bool decode_pieces(const char* path, int64_t frames, soundtrack_t* out)
{
    const int64_t piece = 2 * out_rate;
    int pieces = (int)((frames + piece - 1) / piece);
    int16_t* samples = (int16_t*)malloc((size_t)frames * 2 * sizeof(int16_t));
    if (!samples)
        return false;
    int bad = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : bad)
    for (int k = 0; k < pieces; k++) {
        int64_t from = k * piece, n = frames - from < piece ? frames - from : piece;
        SF_INFO info;
        memset(&info, 0, sizeof info);
        SNDFILE* f = sf_open(path, SFM_READ, &info);
        std::vector<float> x((size_t)n * 2);
        if (!f || info.channels != 2 || sf_seek(f, from, SEEK_SET) != from || sf_readf_float(f, x.data(), n) != n) {
            bad++;
        } else {
            soundtrack_t part;
            int64_t room = n;
            part.samples = samples + from * 2;
            append(&part, &room, x.data(), n, n);
        }
        if (f)
            sf_close(f);
    }
    if (bad) {
        free(samples);
        return false;
    }
    out->samples = samples;
    out->frames = frames;
    return true;
}

static bool fail(soundtrack_t* out, char* why, size_t whylen, const char* fmt, const char* detail)
{
    soundtrack_free(out);
    snprintf(why, whylen, fmt, detail);
    // One line: libsndfile's texts can end in a newline or a full stop.
    size_t n = strlen(why);
    while (n && (why[n - 1] == '\n' || why[n - 1] == '.' || why[n - 1] == ' '))
        why[--n] = 0;
    return false;
}

bool soundtrack_decode(const char* path, int64_t max_frames, soundtrack_t* out, char* why, size_t whylen)
{
    *out = soundtrack_t();
    // A FIFO or a device could block the open or never end.
    struct stat st;
    if (stat(path, &st) != 0)
        return fail(out, why, whylen, "%s", strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(out, why, whylen, "%s", "not a regular file");
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f)
        return fail(out, why, whylen, "%s", sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > soundtrack_max_channels) {
        sf_close(f);
        return fail(out, why, whylen, "%s", "1 to 8 channels are read; it has another count");
    }
    if (info.samplerate < soundtrack_min_rate || info.samplerate > soundtrack_max_rate) {
        sf_close(f);
        return fail(out, why, whylen, "%s", "its sample rate is outside 1000 to 768000 Hz");
    }
    out->source_rate = info.samplerate;
    out->source_channels = info.channels;

    // Only what the sequence plays: reading stops at max_frames of output.
    SDL_AudioStream* stream = nullptr;
    bool direct = info.samplerate == out_rate && info.channels == 2;
    int type = info.format & SF_FORMAT_TYPEMASK;
    if (direct && info.seekable && info.frames > 4 * out_rate && (type == SF_FORMAT_OGG || type == SF_FORMAT_FLAC)) {
        int64_t frames = info.frames < max_frames ? info.frames : max_frames;
        if (decode_pieces(path, frames, out)) {
            out->cut = info.frames > max_frames;
            sf_close(f);
            return true;
        }
    }
    if (!direct) {
        stream = SDL_NewAudioStream(AUDIO_F32SYS, (Uint8)info.channels, info.samplerate, AUDIO_F32SYS, 2, out_rate);
        if (!stream) {
            sf_close(f);
            return fail(out, why, whylen, "cannot convert it: %s", SDL_GetError());
        }
    }
    const int chunk = 4096;
    std::vector<float> in((size_t)chunk * info.channels), conv((size_t)chunk * 2);
    int64_t room = 0, read = 0, limit = max_frames;
    bool ok = true, ended = false;
    while (ok && out->frames < limit) {
        sf_count_t got = ended ? 0 : sf_readf_float(f, in.data(), chunk);
        if (got > 0) {
            read += got;
        } else if (!ended) {
            ended = true;
            if (direct)
                break;
            // The converter holds back the last few frames: push them out
            // with silence, and keep as many as the input's length makes.
            int64_t whole = (int64_t)ceil((double)read * out_rate / info.samplerate);
            limit = whole < max_frames ? whole : max_frames;
            std::fill(in.begin(), in.end(), 0.0f);
            for (int k = 0; ok && k * chunk < info.samplerate / 4 + chunk; k++)
                ok = SDL_AudioStreamPut(stream, in.data(), (int)(in.size() * sizeof(float))) == 0;
            if (!ok || SDL_AudioStreamFlush(stream) != 0) {
                ok = false;
                break;
            }
        }
        if (direct) {
            ok = append(out, &room, in.data(), got, limit);
            continue;
        }
        if (got > 0 && SDL_AudioStreamPut(stream, in.data(), (int)(got * info.channels * sizeof(float))) != 0) {
            ok = false;
            break;
        }
        int bytes = 0;
        while (ok && out->frames < limit &&
               (bytes = SDL_AudioStreamGet(stream, conv.data(), (int)(conv.size() * sizeof(float)))) > 0)
            ok = append(out, &room, conv.data(), bytes / (int)(2 * sizeof(float)), limit);
        if (bytes < 0)
            ok = false;
        if (ended)
            break;
    }
    // Whether anything was left unread.
    if (ok && !ended && out->frames >= max_frames)
        out->cut = sf_readf_float(f, in.data(), 1) > 0;
    if (stream)
        SDL_FreeAudioStream(stream);
    sf_close(f);
    if (!ok)
        return fail(out, why, whylen, "%s", "out of memory or a conversion failed while decoding it");
    if (out->frames == 0)
        return fail(out, why, whylen, "%s", "it holds no samples");
    // The block keeps only what was decoded.
    if (void* p = realloc(out->samples, (size_t)out->frames * 2 * sizeof(int16_t)))
        out->samples = (int16_t*)p;
    return true;
}

void soundtrack_free(soundtrack_t* t)
{
    free(t->samples);
    *t = soundtrack_t();
}
