// fuzz_music.cpp -- fuzz target: a music file decoded and converted the way the sequencer reads demo_music
#include "fuzzfile.h"
#include "soundtrack.h"

#include <cstdio>
#include <cstring>

// libvorbis keeps a stream's setup when libsndfile gives up on a broken Ogg
// file after the first header: the library's leak, not the decoder's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzfile::write(data, size);
    // Four seconds at most, as the sequencer reads no more than its length.
    const int64_t limit = 4 * 48000;
    soundtrack_t t;
    char why[512];
    if (soundtrack_decode(path, limit, &t, why, sizeof why)) {
        if (t.frames < 1 || t.frames > limit || !t.samples)
            abort();
        // Every sample the count promises.
        volatile int sum = 0;
        for (int64_t i = 0; i < t.frames * 2; i++)
            sum += t.samples[i];
        (void)sum;
        soundtrack_free(&t);
    } else if (t.samples || t.frames || !why[0] || strchr(why, '\n')) {
        abort();
    }
    return 0;
}
