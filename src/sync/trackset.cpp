// trackset.cpp -- the demo's sync tracks and beat grid, read from and saved to text files
#include "trackset.h"
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns text files of keys and grid lines into the live set and back. open() and reload() list the
// directory and hand files to readfile(), which parses the text into a separate syncfile_t and
// only then merges it, so a bad key line leaves the live keys alone. save() goes the other way
// through syncfile_write() and write_whole(). tracks, files, notes and fromfile run in parallel by
// track index, and seen holds a file's last time, size and header. open() comes first: reload()
// and save() do nothing while dir is empty.
static const char* const interp_names[interp_count] = {"step", "linear", "smooth", "ramp"};
static const char* const grid_file = "grid.sync";

bool syncgrid_t::operator==(const syncgrid_t& o) const
{
    // The section counts are compared first because the loop indexes both lists with the same i.
    if (rows_per_beat != o.rows_per_beat || bpm != o.bpm || beats_per_bar != o.beats_per_bar ||
        end_bar != o.end_bar || sections.size() != o.sections.size())
        return false;
    for (size_t i = 0; i < sections.size(); i++)
        if (sections[i].name != o.sections[i].name || sections[i].bar != o.sections[i].bar)
            return false;
    return true;
}

const char* interp_name(interp_t i)
{
    return (unsigned)i < (unsigned)interp_count ? interp_names[i] : "step";
}

bool interp_parse(std::string_view s, interp_t* out)
{
    // i is both the place in interp_names and the enum's number, so the table has to keep the
    // enum's order.
    for (int i = 0; i < interp_count; i++)
        if (s == interp_names[i]) {
            *out = (interp_t)i;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Reading

// The words of a line up to a '#', at most max of them; returns how many
// there were (max + 1 for more).
static int words(std::string_view line, std::string_view* w, int max)
{
    size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    int n = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        if (i >= line.size())
            break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            j++;
        // The extra word is counted but not stored, so w needs room for max entries: with max 4,
        // "0 1 step x y" returns 5.
        if (n == max)
            return max + 1;
        w[n++] = line.substr(i, j - i);
        i = j;
    }
    return n;
}

static bool parse_int(std::string_view s, long lo, long hi, int* out)
{
    char buf[32];
    // strtol needs a terminated string, so the word is copied, 31 characters at most. An empty
    // word is refused here because strtol would take it as 0.
    if (s.empty() || s.size() >= sizeof buf)
        return false;
    memcpy(buf, s.data(), s.size());
    buf[s.size()] = 0;
    char* end;
    // strtol sets errno on overflow but doesn't clear it, so an old error would make a good number
    // fail.
    errno = 0;
    long v = strtol(buf, &end, 10);
    if (*end || errno || v < lo || v > hi)
        return false;
    *out = (int)v;
    return true;
}

static bool parse_number(std::string_view s, double* out)
{
    char buf[64];
    if (s.empty() || s.size() >= sizeof buf)
        return false;
    memcpy(buf, s.data(), s.size());
    buf[s.size()] = 0;
    char* end;
    double v = strtod(buf, &end);
    if (*end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// A track name: printable, no spaces or '#', 1 to 255 bytes.
static bool good_name(std::string_view s)
{
    if (s.empty() || s.size() > 255)
        return false;
    // c is unsigned so that UTF-8 bytes, 128 and up, pass; as negative chars they would fail the
    // test against ' '.
    for (unsigned char c : s)
        if (c <= ' ' || c == '#' || c == 127)
            return false;
    return true;
}

void syncfile_parse(std::string_view text, const char* path, syncfile_t* out)
{
    *out = syncfile_t();
    syncfile_t::entry_t* cur = nullptr;
    std::string pending;          // comment lines waiting for the next track line
    bool started = false;         // past the header
    int lineno = 0;
    auto error = [&](const char* fmt, std::string_view what) {
        char buf[400];
        int n = (int)std::min<size_t>(what.size(), 120);
        snprintf(buf, sizeof buf, "%s:%d: ", path, lineno);
        size_t len = strlen(buf);
        snprintf(buf + len, sizeof buf - len, fmt, n, what.data());
        out->errors.push_back(buf);
    };
    size_t p = 0;
    while (p <= text.size()) {
        size_t nl = text.find('\n', p);
        std::string_view line = text.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        p = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        lineno++;
        // The current track is marked bad because the line may have been meant as one of its keys.
        if (line.find('\0') != std::string_view::npos) {
            error("'%.*s' holds a NUL byte", line.substr(0, line.find('\0')));
            if (cur)
                cur->bad = true;
            continue;
        }
        std::string_view w[5];
        int n = words(line, w, 4);
        if (n == 0) {
            // Comments before the first word, or before the blank line that follows them, make up
            // the header; later ones wait in pending. Blank lines above the first comment don't
            // end it.
            size_t first = line.find_first_not_of(" \t\r");
            if (first != std::string_view::npos && line[first] == '#') {
                std::string c(line.substr(first));
                (started ? pending : out->header) += c + "\n";
            } else if (!started && !out->header.empty()) {
                started = true;   // a blank line ends the header
            }
            continue;
        }
        started = true;
        if (w[0] == "track") {
            if (n != 2 || !good_name(w[1])) {
                error("'%.*s' is not a track line (track NAME)", line);
                // With cur cleared, keys under a malformed track line are reported instead of
                // landing in the track above.
                cur = nullptr;
                continue;
            }
            cur = nullptr;
            // A name met again goes on with its first entry, so a track's keys may be split over
            // several track lines. push_back may move the entries, which is why cur is set anew
            // here.
            for (auto& e : out->tracks)
                if (e.name == w[1])
                    cur = &e;
            if (!cur) {
                out->tracks.push_back({std::string(w[1]), {}, pending, false});
                cur = &out->tracks.back();
            }
            pending.clear();
            continue;
        }
        int iv;
        double dv;
        if (w[0] == "rows_per_beat" || w[0] == "beats_per_bar" || w[0] == "end") {
            // The least value is 1 for all three, so a grid from a file has no bar of 0 rows; the
            // longest bar is 960 * 64 = 61440 rows.
            if (n != 2 || !parse_int(w[1], w[0] == "end" ? 1 : 1, w[0] == "rows_per_beat" ? 960 : w[0] == "end" ? 100000 : 64, &iv)) {
                error("'%.*s' needs a whole number in range", line);
                continue;
            }
            if (w[0] == "rows_per_beat")
                out->grid.rows_per_beat = iv, out->gridset |= grid_rows_per_beat;
            else if (w[0] == "beats_per_bar")
                out->grid.beats_per_bar = iv, out->gridset |= grid_beats_per_bar;
            else
                out->grid.end_bar = iv, out->gridset |= grid_end;
            continue;
        }
        if (w[0] == "bpm") {
            if (n != 2 || !parse_number(w[1], &dv) || dv < 1.0 || dv > 1000.0) {
                error("'%.*s' needs a tempo of 1 to 1000 beats a minute", line);
                continue;
            }
            out->grid.bpm = dv;
            out->gridset |= grid_bpm;
            continue;
        }
        if (w[0] == "section") {
            int last = out->grid.sections.empty() ? -1 : out->grid.sections.back().bar;
            // Bars rise strictly: after a section at bar 8, another at 8 is refused. last = -1
            // lets the first one sit at bar 0.
            if (n != 3 || !good_name(w[1]) || !parse_int(w[2], 0, 100000, &iv) || iv <= last) {
                error("'%.*s' is not a section line (section NAME BAR, bars rising)", line);
                continue;
            }
            out->grid.sections.push_back({std::string(w[1]), iv});
            out->gridset |= grid_sections;
            continue;
        }
        // A key: ROW VALUE [INTERP]
        synckey_t k{0, 0.0f, interp_step};
        // A line that began with none of the words above is tried as a key; two words leave it at
        // step. The bound is tested before the cast: 1e39 is a finite double but no finite float.
        bool ok = n >= 2 && n <= 3 && parse_int(w[0], 0, max_row, &k.row) && parse_number(w[1], &dv) &&
                  std::fabs(dv) < 3.4028235677973366e38 /* rounds to a finite float */ && (n == 2 || interp_parse(w[2], &k.interp));
        if (!ok || !cur) {
            if (!cur)
                error("'%.*s' is a key before any track line", line);
            else
                error("'%.*s' is not a key (ROW VALUE step|linear|smooth|ramp)", line);
            if (cur)
                cur->bad = true;
            continue;
        }
        k.value = (float)dv;
        // Key lines may come in any order: with rows 0 and 16 there, 8 finds the 16 and goes in
        // before it.
        auto it = std::lower_bound(cur->keys.begin(), cur->keys.end(), k.row,
                                   [](const synckey_t& a, int r) { return a.row < r; });
        if (it != cur->keys.end() && it->row == k.row) {
            error("'%.*s': a second key on that row", line);
            cur->bad = true;
            continue;
        }
        cur->keys.insert(it, k);
    }
}

// ---------------------------------------------------------------------------
// The set

std::string syncfile_for(std::string_view name)
{
    // "cam:x" goes to cam.sync, "x" and ":x" to tracks.sync. A group a/b gives a_b.sync, not a
    // path into another directory.
    size_t colon = name.find(':');
    std::string group(colon == std::string_view::npos || colon == 0 ? "tracks" : name.substr(0, colon));
    // A file name from the group: letters, digits, '-' and '_' only.
    for (char& c : group)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return group + ".sync";
}

int trackset_t::find(std::string_view name) const
{
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

int trackset_t::make(std::string_view name, const std::string& file)
{
    // index is keyed by views of the names stored in tracks, not of the argument. A deque growing
    // at its end doesn't move its elements, so the views hold as long as a name isn't changed.
    // Callers use find() first to avoid a second track of one name.
    tracks.emplace_back();
    tracks.back().name = std::string(name);
    files.push_back(file);
    notes.emplace_back();
    fromfile.push_back(false);
    int i = (int)tracks.size() - 1;
    index[tracks.back().name] = i;
    version++;
    return i;
}

int trackset_t::add(std::string_view name)
{
    int i = find(name);
    return i >= 0 ? i : make(name, syncfile_for(name));
}

void trackset_t::setkey(int i, const synckey_t& k)
{
    if (i < 0 || i >= (int)tracks.size())
        return;
    tracks[i].set(k);
    version++;
}

void trackset_t::deletekey(int i, int row)
{
    if (i < 0 || i >= (int)tracks.size())
        return;
    if (tracks[i].remove(row))
        version++;
}

double trackset_t::value(int i, double row) const
{
    return i >= 0 && i < (int)tracks.size() ? tracks[i].value(row) : 0.0;
}

static void say(const std::string& line)
{
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

static double now_seconds()
{
    // The monotonic clock doesn't jump when the system's time is set, so the 250 ms between looks
    // hold.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// No track file is larger; a larger one is read only this far.
static const size_t track_file_most = 64u << 20;

// Reads dir/name into the set; 1 when it was read.
int trackset_t::readfile(const std::string& name, bool first)
{
    std::string path = dir + "/" + name, text;
    if (!read_whole(path, &text, track_file_most)) {
        say("sync: cannot read " + path + ": " + strerror(errno));
        return 0;
    }
    syncfile_t f;
    syncfile_parse(text, path.c_str(), &f);
    for (const std::string& e : f.errors)
        say("sync: " + e);
    seen[name].header = f.header;
    for (const auto& e : f.tracks) {
        // A new track takes this file as its own; one already in the set keeps the file it has.
        // Tracks the file no longer lists are left as they are.
        int i = find(e.name);
        if (i < 0)
            i = make(e.name, name);
        notes[i] = e.notes;
        fromfile[i] = true;
        if (e.bad) {
            say("sync: " + path + ": track " + e.name + " keeps its last good keys");
            continue;
        }
        // Equal keys are left alone so that version doesn't rise for a file that was merely
        // touched. The sizes go first because this std::equal reads as many keys from the track as
        // e.keys has.
        if (tracks[i].keys.size() != e.keys.size() ||
            !std::equal(e.keys.begin(), e.keys.end(), tracks[i].keys.begin(), [](const synckey_t& a, const synckey_t& b) {
                return a.row == b.row && a.value == b.value && a.interp == b.interp;
            })) {
            // Replaced through the track's own calls, so its lookup place stays valid.
            while (!tracks[i].keys.empty())
                tracks[i].remove(tracks[i].keys.back().row);
            for (const synckey_t& k : e.keys)
                tracks[i].set(k);
            version++;
        }
    }
    if (f.gridset) {
        // The file's own grid lines are laid over the current grid: one with just "bpm 140" leaves
        // metre and sections as they were.
        syncgrid_t g = grid;
        if (f.gridset & grid_rows_per_beat)
            g.rows_per_beat = f.grid.rows_per_beat;
        if (f.gridset & grid_bpm)
            g.bpm = f.grid.bpm;
        if (f.gridset & grid_beats_per_bar)
            g.beats_per_bar = f.grid.beats_per_bar;
        if (f.gridset & grid_sections)
            g.sections = f.grid.sections;
        if (f.gridset & grid_end)
            g.end_bar = f.grid.end_bar;
        if (!(g == grid)) {
            grid = g;
            version++;
        }
    }
    if (!first)
        say("sync: read " + path);
    return 1;
}

// The *.sync files of a directory, sorted; false when it cannot be read.
static bool list(const std::string& dir, std::vector<std::string>* names)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    names->clear();
    while (struct dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        // The ending has to close the name, so a grid.sync.part from write_whole() isn't taken for
        // a track file.
        if (n > 5 && e->d_name[0] != '.' && !strcmp(e->d_name + n - 5, ".sync"))
            names->push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting settles which file wins when two give the same grid line:
    // the later name.
    std::sort(names->begin(), names->end());
    return true;
}

int trackset_t::open(const char* d)
{
    dir = d;
    std::vector<std::string> names;
    if (!list(dir, &names)) {
        say(std::string("sync: no track directory ") + d + " (" + strerror(errno) + "); the tracks start empty");
        return 0;
    }
    int read = 0;
    for (const std::string& name : names) {
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) == 0) {
            seen[name].mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            seen[name].size = (long long)st.st_size;
        }
        read += readfile(name, true);
    }
    nextlook = now_seconds() + 0.25;
    return read;
}

int trackset_t::reload()
{
    if (dir.empty())
        return 0;
    double now = now_seconds();
    if (now < nextlook)
        return 0;
    nextlook = now + 0.25;
    std::vector<std::string> names;
    if (!list(dir, &names))
        return 0;
    int read = 0;
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    const long long wall_ns = (long long)wall.tv_sec * 1000000000LL + wall.tv_nsec;
    for (const std::string& name : names) {
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) != 0)
            continue;
        long long mt = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        filestate_t& s = seen[name];
        // A different time counts, not just a newer one, so a restored older file is read too. A
        // file new to seen starts at -1 for both and can't match.
        if (mt == s.mtime_ns && (long long)st.st_size == s.size)
            continue;
        // 100000000 ns is 100 ms. A file written 40 ms ago is passed over with s unchanged, so the
        // next look still finds it changed. A file dated ahead of the clock is read at once, or it
        // would wait for that date.
        if (wall_ns - mt < 100000000LL && wall_ns >= mt)
            continue;   // still being written, perhaps: the next look reads it
        // Noted before the read, so a file that fails is reported once a change, not at every
        // look.
        s.mtime_ns = mt;
        s.size = (long long)st.st_size;
        read += readfile(name, false);
    }
    return read;
}

// The shortest decimal that reads back as the same float.
static void format_value(float v, char* buf, size_t n)
{
    // 0.25 fails with one digit and fits with two; 100 comes out as 1e+02, which parse_number()
    // reads as 100. Nine digits are enough for any finite float.
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(buf, n, "%.*g", digits, (double)v);
        if (strtof(buf, nullptr) == v)
            return;
    }
}

// A tempo as written: the fewest decimals that read back the same.
static void format_tempo(double v, char* buf, size_t n)
{
    // %f writes no exponent, so 120 stays "120"; 127.5 fails as "128" and fits with one decimal.
    for (int decimals = 0; decimals <= 12; decimals++) {
        snprintf(buf, n, "%.*f", decimals, v);
        if (strtod(buf, nullptr) == v)
            return;
    }
    snprintf(buf, n, "%.17g", v);
}

std::string syncfile_write(const trackset_t& set, const std::vector<int>& which, bool grid, const std::string& header,
                           const std::vector<std::string>& notes)
{
    std::string s = header;
    auto paragraph = [&s]() {
        // Adds a newline unless s is empty or already ends in a blank line. After the header this
        // matters: syncfile_parse() ends the header there, and the first track's comments would
        // otherwise join it.
        if (!s.empty() && s.compare(s.size() - std::min<size_t>(2, s.size()), 2, "\n\n"))
            s += "\n";
    };
    char line[256];
    const syncgrid_t& g = set.grid;
    if (grid) {
        paragraph();
        char v[40];
        format_tempo(g.bpm, v, sizeof v);
        snprintf(line, sizeof line, "rows_per_beat %d\nbpm %s\nbeats_per_bar %d\n", g.rows_per_beat, v,
                 g.beats_per_bar);
        s += line;
        for (const auto& sec : g.sections) {
            snprintf(line, sizeof line, "section %s %d\n", sec.name.c_str(), sec.bar);
            s += line;
        }
        if (g.end_bar > 0) {
            snprintf(line, sizeof line, "end %d\n", g.end_bar);
            s += line;
        }
    }
    const int bar_rows = g.bar_rows() > 0 ? g.bar_rows() : 1;
    for (size_t n = 0; n < which.size(); n++) {
        const track_t& t = set.tracks[which[n]];
        paragraph();
        // notes goes by place in which, not by track index, so both lists need the same length.
        s += notes[n];
        s += "track " + t.name + "\n";
        for (const synckey_t& k : t.keys) {
            char v[32];
            format_value(k.value, v, sizeof v);
            // Bars count from 0, beats from 1. With 8 rows a beat, 4 beats a bar and 120 bpm, row
            // 44 is bar 1, inbar 12, beat 12 / 8 + 1 = 2, +4, at 2.750 s. It all follows a '#', so
            // words() drops it.
            int bar = k.row / bar_rows, inbar = k.row % bar_rows;
            snprintf(line, sizeof line, "%-6d %-8s %-6s # %.3f s, bar %d beat %d", k.row, v, interp_name(k.interp),
                     g.seconds_at(k.row), bar, inbar / g.rows_per_beat + 1);
            s += line;
            if (inbar % g.rows_per_beat) {
                snprintf(line, sizeof line, " +%d", inbar % g.rows_per_beat);
                s += line;
            }
            s += "\n";
        }
    }
    return s;
}

// Writes text to path whole: a new file beside it, flushed, renamed over it.
bool trackset_t::save()
{
    if (dir.empty())
        return false;
    // Every file that has tracks, and the grid's.
    auto kept = [&](size_t i) { return fromfile[i] || !tracks[i].keys.empty(); };
    std::vector<std::string> names;
    // A track read from a file is kept even without keys, so its line and comments stay in the
    // file.
    for (size_t i = 0; i < tracks.size(); i++)
        if (kept(i) && std::find(names.begin(), names.end(), files[i]) == names.end())
            names.push_back(files[i]);
    if (std::find(names.begin(), names.end(), grid_file) == names.end())
        names.push_back(grid_file);
    bool ok = true;
    int written = 0;
    // An existing directory makes this fail, which is fine; a real failure shows up in
    // write_whole().
    mkdir(dir.c_str(), 0755);
    for (const std::string& name : names) {
        std::vector<int> which;
        std::vector<std::string> n;
        for (size_t i = 0; i < tracks.size(); i++)
            if (files[i] == name && kept(i)) {
                which.push_back((int)i);
                n.push_back(notes[i]);
            }
        filestate_t& st = seen[name];
        std::string text = syncfile_write(*this, which, name == grid_file, st.header, n);
        std::string path = dir + "/" + name, why;
        if (!write_whole(path, text, &why)) {
            say("sync: cannot save " + path + ": " + why + "; the file is as it was");
            ok = false;
            continue;
        }
        struct stat s;
        // Without the new time and size, the next reload() would read back what was just saved.
        if (stat(path.c_str(), &s) == 0) {
            st.mtime_ns = (long long)s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec;
            st.size = (long long)s.st_size;
        }
        written++;
    }
    char line[160];
    snprintf(line, sizeof line, "sync: saved %d file%s in %s", written, written == 1 ? "" : "s", dir.c_str());
    say(line);
    return ok;
}
