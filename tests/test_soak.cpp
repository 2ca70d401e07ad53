// test_soak.cpp -- hot-reload soak: the running host's effect plug-in and image replaced a few hundred times
//
// build/demohost runs with --fixedfps and the test sequencer, which runs the
// soak fixture effect every frame in a 64x64 window. Meanwhile the effect's
// file is replaced by the two good variants in turn, with a truncated copy,
// non-ELF garbage or an empty file between each two, and the fixture's image
// by good images, a truncated or garbage file, an image of another size or a
// PNG that claims a huge size; each by rename or by rewriting the file in
// place. After every change the test waits until the fixture's log shows the
// new state: the new variant's code from its first run on, nothing at all
// while the file is bad, and the texture empty while its file is bad.
#include "testroot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Plug-in replacements: cycles of truncated, good, garbage, good, empty, good.
const int plugin_changes = 204;
// Longest wait for the host to show one change.
const int change_timeout_ms = 60000;

std::string png(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int n) { ((std::string*)ctx)->append((char*)data, n); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A well-formed PNG whose header claims 60000 x 60000 pixels (the CRC fixed).
std::string huge_png()
{
    std::string s = png(4, 4, 1, 2, 3);
    const uint8_t big[4] = {0, 0, 0xea, 0x60};   // 60000, big-endian
    s.replace(16, 4, (const char*)big, 4);
    s.replace(20, 4, (const char*)big, 4);
    uint32_t c = crc32((const uint8_t*)s.data() + 12, 17);   // "IHDR" and its 13 bytes
    const uint8_t crc[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
    s.replace(29, 4, (const char*)crc, 4);
    return s;
}

std::string garbage(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = (char)(seed >> 24);
    }
    return s;
}

// How a file is replaced: a new file renamed over it (a linker, most
// editors), or the same file truncated and rewritten (cp), in two writes.
enum method_t { by_rename, in_place };

// Every replacement gets a modification time 2 s after the one before, ahead
// of the clock, so that each is a change however fast they come.
struct replacer_t {
    time_t clock = time(nullptr) + 100;

    void put(const std::string& path, const std::string& bytes, method_t how)
    {
        std::string target = how == by_rename ? path + ".new" : path;
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << target;
        size_t half = bytes.size() / 2;
        ASSERT_EQ(write(fd, bytes.data(), half), (ssize_t)half);
        if (how == in_place)
            usleep(2000);
        ASSERT_EQ(write(fd, bytes.data() + half, bytes.size() - half), (ssize_t)(bytes.size() - half));
        close(fd);
        clock += 2;
        struct timeval tv[2] = {{clock, 0}, {clock, 0}};
        utimes(target.c_str(), tv);
        if (how == by_rename) {
            ASSERT_EQ(rename(target.c_str(), path.c_str()), 0);
        }
    }
};

// Lines appended to a file since the last call.
struct tail_t {
    std::string path;
    size_t offset = 0;
    std::string partial;
    std::vector<std::string> pushed_back;   // returned first by the next call

    void unread(std::vector<std::string>::iterator from, std::vector<std::string>::iterator to)
    {
        pushed_back.assign(from, to);
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        out.swap(pushed_back);
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return out;
        fseek(f, (long)offset, SEEK_SET);
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            offset += n;
            partial.append(buf, n);
        }
        fclose(f);
        size_t at;
        while ((at = partial.find('\n')) != std::string::npos) {
            out.push_back(partial.substr(0, at));
            partial.erase(0, at + 1);
        }
        return out;
    }
};

long rss_kb(pid_t pid)
{
    std::string status = readfile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// The host's frame dumps, deleted as they come.
void clear_dumps(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d))
        if (!strncmp(e->d_name, "output", 6))
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

struct soak_t : testroot_t {
    pid_t pid = -1;
    replacer_t files;
    tail_t fxlog, hostlog, seqlog;
    std::string plugin_path = plugin("soakfx"), image_path = dir + "/data/soak.png";
    std::string variants[2] = {readfile(fixture("t_soakfx_1")), readfile(fixture("t_soakfx_2"))};
    int seqframes = 0;

    soak_t()
    {
        // data/ of its own, for the image that is replaced.
        unlink((dir + "/data").c_str());
        mkdir((dir + "/data").c_str(), 0755);
        fxlog.path = dir + "/soak.log";
        hostlog.path = dir + "/host.log";
        seqlog.path = dir + "/seq.log";
    }

    ~soak_t()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start()
    {
        install(fixture("seqtest"), "dynmain");
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int log = open(hostlog.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execl(BUILD_DIR "/demohost", BUILD_DIR "/demohost", "--windowed", "--fixedfps",
                  "--global", "seq_effect", "soakfx", "--global", "seq_log", seqlog.path.c_str(),
                  "--global", "soak_log", fxlog.path.c_str(), "--global", "seq_script", "1:size=64x64",
                  (char*)nullptr);
            _exit(127);
        }
    }

    // The end of the host's log, for failure messages.
    std::string host_tail()
    {
        std::string all = readfile(hostlog.path);
        return all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
    }

    bool alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    // Polls until done(line) holds for a new fixture log line; every new line
    // up to it goes through seen(line) first. False on timeout or host exit.
    template <typename Done, typename Seen> bool wait_fx(Done done, Seen seen)
    {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            std::vector<std::string> got = fxlog.lines();
            for (size_t k = 0; k < got.size(); k++) {
                seen(got[k]);
                if (done(got[k])) {
                    fxlog.unread(got.begin() + k + 1, got.end());
                    return true;
                }
            }
            clear_dumps(dir);
            if (!alive() || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(change_timeout_ms))
                return false;
            usleep(2000);
        }
    }

    // Polls the host's log for a line containing text. False on timeout.
    bool wait_host(const char* text)
    {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            for (const std::string& l : hostlog.lines())
                if (l.find(text) != std::string::npos)
                    return true;
            clear_dumps(dir);
            if (!alive() || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(change_timeout_ms))
                return false;
            usleep(2000);
        }
    }

    // Waits for n more frames of the sequencer.
    bool frames(int n)
    {
        auto start = std::chrono::steady_clock::now();
        for (int want = seqframes + n; seqframes < want;) {
            seqframes += (int)seqlog.lines().size();
            clear_dumps(dir);
            if (!alive() || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(change_timeout_ms))
                return false;
            usleep(2000);
        }
        return true;
    }
};

struct imagecase_t {
    const char* name;
    std::string bytes;
    std::string shows;   // the fixture's "tex" field once it is loaded
};

} // namespace

TEST(Soak, PluginAndImageReplacedHundredsOfTimesWhileTheHostRuns)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display (the test command starts Xvfb)";
    soak_t s;
    ASSERT_FALSE(s.variants[0].empty());
    ASSERT_FALSE(s.variants[1].empty());
    const std::string good[2] = {png(16, 8, 0x10, 0x20, 0x30), png(16, 8, 0x40, 0x50, 0x60)};
    // First pixel words: bytes blue, green, red, alpha in memory.
    const std::string good_shows[2] = {"16x8 ff102030", "16x8 ff405060"};
    const std::string empty_tex = "0x0 00000000";
    const imagecase_t bad_images[] = {
        {"truncated", good[0].substr(0, good[0].size() / 2), empty_tex},
        {"garbage", garbage(300, 7), empty_tex},
        {"other size", png(33, 5, 0x70, 0x80, 0x90), "33x5 ff708090"},
        {"huge header", huge_png(), empty_tex},
        {"empty", "", empty_tex},
    };

    s.files.put(s.image_path, good[0], by_rename);
    s.files.put(s.plugin_path, s.variants[0], by_rename);
    s.start();

    std::string tex_now = good_shows[0];
    int variant_now = 1, good_images = 0, image_changes = 0;
    long rss_start = -1;
    // Every line the fixture writes is the expected variant's, its runs
    // counted from 1 after each load. A failed load is retried every frame,
    // so a good file that follows a bad one may be loaded twice: once by the
    // retry, once more when its new time is seen.
    int last_run = 0;
    std::string failure;
    auto check = [&](const std::string& l) {
        char next[32], fresh[32];
        snprintf(next, sizeof next, "v%d r%d tex ", variant_now, last_run + 1);
        snprintf(fresh, sizeof fresh, "v%d r1 tex ", variant_now);
        bool is_next = l.compare(0, strlen(next), next) == 0;
        if (failure.empty() && !is_next && l.compare(0, strlen(fresh), fresh) != 0)
            failure = "expected '" + std::string(next) + "...', got '" + l + "'";
        last_run = is_next ? last_run + 1 : 1;
    };
    auto is_tex = [&](const std::string& l) { return l.size() >= tex_now.size()
        && l.compare(l.size() - tex_now.size(), tex_now.size(), tex_now) == 0; };
    ASSERT_TRUE(s.wait_fx(is_tex, check)) << readfile(s.hostlog.path);

    // From a bad file on: every good one then follows a bad one, so nothing
    // of the variant before it runs once it is in place.
    for (int i = 1; i <= plugin_changes; i++) {
        SCOPED_TRACE("plug-in change " + std::to_string(i));
        const method_t how = (i + i / 6) % 2 ? in_place : by_rename;
        switch (i % 6) {
        case 0:
        case 2:
        case 4: {
            // A good variant, the other one: its first run comes next.
            variant_now = variant_now == 1 ? 2 : 1;
            last_run = 0;
            s.files.put(s.plugin_path, s.variants[variant_now - 1], how);
            ASSERT_TRUE(s.wait_fx([&](const std::string& l) { return is_tex(l) && last_run >= 2; }, check))
                << "variant " << variant_now << " never ran its texture " << tex_now << "\n" << s.host_tail();
            ASSERT_EQ(failure, "");

            // Then an image change while it runs: a good image, or a bad one.
            const imagecase_t* c = nullptr;
            imagecase_t next;
            if (image_changes % 2 == 0) {
                next = {"good", good[good_images % 2], good_shows[good_images % 2]};
                good_images++;
                c = &next;
            } else {
                c = &bad_images[(image_changes / 2) % (sizeof bad_images / sizeof bad_images[0])];
            }
            SCOPED_TRACE(std::string("image ") + c->name);
            s.files.put(s.image_path, c->bytes, (image_changes / 2) % 2 ? in_place : by_rename);
            image_changes++;
            // Lines with the old texture until the change is seen, then only the new one.
            std::string old_tex = tex_now;
            tex_now = c->shows;
            bool changed = false;
            auto seen = [&](const std::string& l) {
                check(l);
                changed = changed || is_tex(l);
                std::string t = l.substr(l.find(" tex ") + 5);
                if (failure.empty() && t != tex_now && (changed || t != old_tex))
                    failure = "texture " + t + " while the file gives " + tex_now;
            };
            ASSERT_TRUE(s.wait_fx([&](const std::string& l) { return is_tex(l); }, seen)) << c->name;
            ASSERT_TRUE(s.frames(3));
            for (const std::string& l : s.fxlog.lines())
                seen(l);
            ASSERT_EQ(failure, "");
            break;
        }
        default: {
            // A bad file: the load fails, and nothing of the plug-in runs until the next good one.
            std::string bytes = i % 6 == 1 ? s.variants[variant_now - 1].substr(0, s.variants[0].size() * 2 / 3)
                              : i % 6 == 3 ? garbage(20000 + i, (uint32_t)i)
                                           : std::string();
            s.hostlog.lines();   // earlier refusals
            s.files.put(s.plugin_path, bytes, how);
            ASSERT_TRUE(s.wait_host("new: (nil)")) << "bad file " << i % 6 << " not refused\n" << s.host_tail();
            for (const std::string& l : s.fxlog.lines())
                check(l);   // runs before the reload
            ASSERT_TRUE(s.frames(3));
            std::vector<std::string> after = s.fxlog.lines();
            ASSERT_TRUE(after.empty()) << "a plug-in ran from a bad file: " << after[0];
            ASSERT_EQ(failure, "");
            break;
        }
        }
        if (i == 24)
            rss_start = rss_kb(s.pid);
    }
    long rss_end = rss_kb(s.pid);
    printf("soak: %d plug-in changes, %d image changes, %d frames; resident %ld kB after 24 changes, %ld kB at the end (%+ld kB)\n",
           plugin_changes, image_changes, s.seqframes, rss_start, rss_end, rss_end - rss_start);
    RecordProperty("rss_growth_kb", (int)(rss_end - rss_start));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine holds freed memory back; elsewhere it is reused.
    EXPECT_LT(rss_end - rss_start, 8 * 1024) << "resident memory grew";
#endif

    // A normal quit: exit code 0 (and in the sanitizer build, no leak).
    kill(s.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(s.pid, &status, 0), s.pid);
    s.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "\n" << readfile(s.hostlog.path).substr(0, 4000);
    clear_dumps(s.dir);
}
