// replay.cpp -- runs a fuzz target's entry point on committed inputs, without the fuzzing engine
//
// usage: fuzz_replay_NAME FILE-OR-DIRECTORY...
// Every regular file named, and every one in a directory named, is one input.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

static bool readfile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return true;
}

int main(int argc, char** argv)
{
    // Every input is read first: a target may change directory when it
    // starts.
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "replay: %s is missing\n", argv[i]);
            return 1;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            if (DIR* d = opendir(argv[i])) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.')
                        files.push_back(std::string(argv[i]) + "/" + e->d_name);
                closedir(d);
            }
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string& f : files) {
            inputs.emplace_back();
            if (!readfile(f, inputs.back())) {
                fprintf(stderr, "replay: cannot read %s\n", f.c_str());
                return 1;
            }
        }
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::vector<uint8_t>& in : inputs)
        LLVMFuzzerTestOneInput(in.data(), in.size());
    fprintf(stderr, "replay: %zu inputs, no crash\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
