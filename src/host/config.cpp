// config.cpp -- command-line options and the resolution they derive
#include "config.h"
#include "store.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>

namespace config {
int reso[2] = {800, 800};
int quality_reso[2] = {800, 800};
int quality = 0;
bool windowed = false;
bool maximized = false;
int selected_display = 0;
bool sound = true;
bool debug = false;
bool edit = false;
bool laptopdev = false;
bool fixedfps = false;
int rawframes_fd = -1;
}

float g_aspect = 1.0f;

// Render-size divisor for each quality level.
static const float quality_factor[3] = {1.0f, 1.5f, 2.0f};

// Flag options, matched whole and case-sensitively.
struct flagopt_t {
    const char* name;
    bool* flag;
    bool value;
};

// --windowed and --fullscreen write the same flag, so the later one on the command line wins.
static const flagopt_t flagopts[] = {
    {"--nosound", &config::sound, false},
    {"--windowed", &config::windowed, true},
    {"--fullscreen", &config::windowed, false},
    {"--maximized", &config::maximized, true},
    {"--debug", &config::debug, true},
    {"--edit", &config::edit, true},
    {"--laptopdev", &config::laptopdev, true},
    {"--fixedfps", &config::fixedfps, true},
};

// quality is used as an index into quality_factor, so a new level needs an entry there too.
struct qualityopt_t {
    const char* name;
    int quality;
};

static const qualityopt_t qualityopts[] = {
    {"--lores", 2},
    {"--medres", 1},
    {"--hires", 0},
};

// The --global values, owned here for the life of the process (the store
// only points at them), by store key: a repeated key replaces and frees the
// earlier value.
static std::map<std::string, std::string> global_values;

static void set_global(const char* key, const char* value)
{
    // The key is cut to storage_t::max_key characters, so longer keys that agree up to there share
    // one entry.
    std::string& v = global_values[std::string(key, strnlen(key, storage_t::max_key))];
    v = value;
    // Assigning to v may move its characters, so the store is given the pointer again each time,
    // even for a repeated key.
    globals.addstr(key, v.c_str());
}

// Returns true, parse_cmdline's value for stopping, so a caller can print and return in one
// statement. fmt must take exactly one string.
static bool reject(const char* fmt, const char* arg)
{
    fprintf(stderr, fmt, arg);
    fflush(stderr);
    return true;
}

// Works from left to right and stops at the first bad option; the options before it have already
// been applied.
bool parse_cmdline(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool matched = false;
        for (const flagopt_t& o : flagopts) {
            if (strcmp(a, o.name) == 0) {
                *o.flag = o.value;
                matched = true;
                break;
            }
        }
        for (const qualityopt_t& o : qualityopts) {
            if (!matched && strcmp(a, o.name) == 0) {
                config::quality = o.quality;
                matched = true;
            }
        }
        if (matched)
            continue;
        if (strcmp(a, "--display") == 0) {
            if (i + 1 >= argc)
                return reject("option '%s' needs a display number\n", a);
            config::selected_display = (int)strtol(argv[++i], nullptr, 10);
        } else if (strcmp(a, "--global") == 0) {
            // Both arguments must exist: with argc 4 and --global at index 2, i + 2 is 4 and the
            // option is refused.
            if (i + 2 >= argc)
                return reject("option '%s' needs a KEY and a VALUE\n", a);
            const char* key = argv[++i];
            set_global(key, argv[++i]);
        } else if (strcmp(a, "--rawframes") == 0) {
            // For the recorder: the descriptor it opened for us, for writing.
            if (i + 1 >= argc)
                return reject("option '%s' needs a file descriptor\n", a);
            char* end;
            long fd = strtol(argv[++i], &end, 10);
            // The number is checked before it is narrowed to int. An empty argument or trailing
            // characters, as in "3x", give -1, the same result as fcntl on a descriptor that is
            // not open.
            int mode = fd >= 0 && fd <= INT_MAX && *argv[i] && !*end ? fcntl((int)fd, F_GETFL) : -1;
            // The access mode is a field, not single bits, so it is masked out first; write-only
            // and read-write both pass.
            if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
                return reject("option '--rawframes': '%s' is not a descriptor open for writing\n", argv[i]);
            config::rawframes_fd = (int)fd;
        } else {
            return reject("unknown option '%s'\n", a);
        }
    }
    return false;
}

// Reads config::quality, so parse_cmdline must run first for a quality option to count. At quality
// 1, a window of 800 by 600 renders at 533 by 400, fractions dropped, with g_aspect 0.75.
void setresolution(int width, int height)
{
    config::reso[0] = width;
    config::reso[1] = height;
    float factor = quality_factor[config::quality];
    config::quality_reso[0] = (int)((float)width / factor);
    config::quality_reso[1] = (int)((float)height / factor);
    // Taken from the window size, so the rounding of the render size does not affect it.
    g_aspect = (float)height / (float)width;
}
