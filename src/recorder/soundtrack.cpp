// soundtrack.cpp -- the music a recording carries: which file, which span, and the ffmpeg run that adds it
#include "soundtrack.h"
#include "process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Turns the host's command line into one music file and the ffmpeg arguments that lay it under a
// video. choose() settles the path, usable() runs ffprobe on it, and mux_args() converts frames
// and seconds into sample positions. choose() comes first, because the other two read the path it
// leaves. Neither of them looks at wanted, so the caller has to.
int host_option_arguments(const std::string& a)
{
    if (a == "--global")
        return 2;
    if (a == "--display" || a == "--rawframes")
        return 1;
    return 0;
}

void soundtrack_t::choose(const std::vector<std::string>& hostargs, const std::string& root)
{
    std::string named;
    for (size_t i = 0; i < hostargs.size(); i++) {
        const std::string& a = hostargs[i];
        if (a == "--nosound")
            wanted = false;
        // Both values must be present. A later match overwrites an earlier one, so the last wins.
        if (a == "--global" && i + 2 < hostargs.size() && hostargs[i + 1] == "demo_music") {
            named = hostargs[i + 2];
            given = true;
        }
        // Steps over the option's values: in "--global demo_music --nosound" the last word is a
        // value and leaves wanted alone.
        i += host_option_arguments(a);
    }
    if (!given) {
        path = root + "/data/nightfold.ogg";
    } else if (!named.empty() && named[0] == '/') {
        path = named;
    } else {
        // An empty name also lands here and gives the directory itself, which usable() refuses as
        // not a file.
        char cwd[PATH_MAX];
        path = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + named;
    }
}

bool soundtrack_t::usable(std::string* why) const
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
        *why = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a file";
        return false;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    spawn_t s;
    s.argv = {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_type",
              "-of", "csv=p=0", path};
    s.out = p[1];
    pid_t pid = spawn(s, why);
    // Our copy of the write end must go, or the read below would never see the end of the output.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    if (pid < 0)
        return false;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status alone is not enough: ffprobe can succeed on a file without audio and print
    // nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.compare(0, 5, "audio") != 0) {
        *why = path + " has no sound ffmpeg can read";
        return false;
    }
    return true;
}

std::vector<std::string> soundtrack_t::mux_args(const std::string& video, int frames, int fps, double start,
                                                const std::string& out) const
{
    long first = std::lround(start * sound_rate);
    // Multiplying as long before dividing keeps precision and room: 90 frames at 60 fps give 72000
    // samples, while 44740 frames would already overflow a 32-bit int.
    long samples = (long)frames * sound_rate / fps;
    char filter[256];
    // Resampling comes first so that the trim counts 48 kHz samples. A start of 2.5 s with 72000
    // samples trims 120000 to 192000; a negative start is moved to 0 with the length kept.
    snprintf(filter, sizeof filter,
             "aresample=%d,aformat=sample_fmts=fltp:channel_layouts=stereo,"
             "atrim=start_sample=%ld:end_sample=%ld,asetpts=PTS-STARTPTS,apad=whole_len=%ld",
             sound_rate, first < 0 ? 0 : first, (first < 0 ? 0 : first) + samples, samples);
    return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", video, "-i", path,
            "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-af", filter, "-c:a", "aac",
            "-b:a", "192k", "-ar", std::to_string(sound_rate), "-ac", "2", "-threads", "1",
            "-movflags", "+faststart", "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4",
            "-y", out};
}
