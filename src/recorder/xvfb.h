// xvfb.h -- a private virtual X server for recording, reachable only with its cookie
#pragma once

#include <string>
#include <sys/types.h>

struct xvfb_t {
    pid_t pid = -1;
    std::string display;    // ":N", once started
    std::string authfile;   // the cookie file clients need (XAUTHORITY)

    // Starts Xvfb with one WxH 24-bit screen on a free display number, its
    // cookie in dir/xauth and its output in dir/xvfb.log. Returns false
    // with the reason in *why.
    bool start(const std::string& dir, int w, int h, std::string* why);

    // Ends the server and waits for it.
    void stop();
};
