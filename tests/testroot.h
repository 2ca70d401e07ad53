// testroot.h -- scratch project roots for tests that load plug-ins or run demohost
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// In a forked child: each "NAME=VALUE" set, each bare "NAME" unset.
inline void child_environment(const std::vector<std::string>& env)
{
    for (const std::string& v : env) {
        size_t eq = v.find('=');
        if (eq == std::string::npos)
            unsetenv(v.c_str());
        else
            setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
    }
}

// A temporary directory, removed with everything in it on destruction.
struct scratchdir_t {
    std::string dir;

    explicit scratchdir_t(const char* prefix = "demohost-test")
    {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        dir = mkdtemp(&tmpl[0]);
    }

    ~scratchdir_t()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    // Writes bytes to the file name in the directory; returns its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::string path = file(name);
        FILE* f = fopen(path.c_str(), "wb");
        if (f) {
            if (!bytes.empty())   // an empty vector's data() may be null
                fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }
};

// A temporary directory laid out like the project root: build/dynamic/ for
// plug-ins, data/ pointing at the project's data.
struct testroot_t : scratchdir_t {
    testroot_t()
    {
        mkdir((dir + "/build").c_str(), 0755);
        mkdir((dir + "/build/dynamic").c_str(), 0755);
        symlink(PROJECT_ROOT "/data", (dir + "/data").c_str());
    }

    std::string plugin(const char* name) const { return dir + "/build/dynamic/" + name + ".so"; }

    // Puts a copy of src (at most keep bytes of it) in place of
    // build/dynamic/NAME.so the way a linker does: a new file renamed over
    // the old one, with its modification time set to now + age seconds.
    void install(const std::string& src, const char* name, long age = 0, long keep = -1) const
    {
        std::string tmp = plugin(name) + ".tmp";
        FILE* in = fopen(src.c_str(), "rb");
        FILE* out = fopen(tmp.c_str(), "wb");
        char buf[65536];
        size_t n;
        long left = keep;
        while (in && out && (n = fread(buf, 1, sizeof buf, in)) > 0) {
            if (keep >= 0 && (long)n > left)
                n = (size_t)left;
            fwrite(buf, 1, n, out);
            left -= (long)n;
            if (keep >= 0 && left <= 0)
                break;
        }
        if (in)
            fclose(in);
        if (out)
            fclose(out);
        settime(tmp, age);
        rename(tmp.c_str(), plugin(name).c_str());
    }

    // Sets a file's modification time to now + age seconds.
    static void settime(const std::string& path, long age)
    {
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec += age;
        tv[1] = tv[0];
        utimes(path.c_str(), tv);
    }
};

// Built fixture plug-ins.
inline std::string fixture(const char* name)
{
    return std::string(TEST_PLUGIN_DIR "/") + name + ".so";
}

inline std::string readfile(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

inline void writefile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Number of times needle occurs in hay.
inline int count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}
