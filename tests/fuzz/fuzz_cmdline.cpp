// fuzz_cmdline.cpp -- fuzz target: the command-line parser on any list of arguments
//
// The input is the arguments after the program name, separated by NUL bytes.
#include "config.h"
#include "store.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The options' starting values, restored before each input.
static int start_quality, start_display;
static bool start_flags[7];
static bool* const flags[7] = {&config::windowed, &config::maximized, &config::sound, &config::debug,
    &config::laptopdev, &config::fixedfps, nullptr};

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    start_quality = config::quality;
    start_display = config::selected_display;
    for (int i = 0; flags[i]; i++)
        start_flags[i] = *flags[i];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    config::quality = start_quality;
    config::selected_display = start_display;
    for (int i = 0; flags[i]; i++)
        *flags[i] = start_flags[i];

    std::vector<std::string> args = {"demohost"};
    std::string arg;
    for (size_t i = 0; i < size; i++) {
        if (data[i])
            arg += (char)data[i];
        else
            args.push_back(arg), arg.clear();
    }
    if (size)
        args.push_back(arg);
    // Each argument its own block, so that a read past its end is seen.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back((char*)memcpy(malloc(a.size() + 1), a.c_str(), a.size() + 1));
    argv.push_back(nullptr);

    bool stop = parse_cmdline((int)args.size(), argv.data());
    if (!stop)
        setresolution(1920, 1080);

    for (char* a : argv)
        free(a);
    // The options code keeps the --global values; the store starts afresh.
    globals.uniforms.clear();
    return 0;
}
