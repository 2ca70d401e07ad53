// process.h -- child processes for the recorder: started in their own group, tied to our life
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct spawn_t {
    std::vector<std::string> argv;   // argv[0] is looked up on PATH
    std::string cwd;                 // empty: ours
    std::vector<std::string> env;    // "NAME=value" sets, "NAME" alone removes
    int in = -1, out = -1, err = -1; // the child's 0, 1, 2; -1: /dev/null
    int keepfd = -1;                 // one more descriptor left open across exec
    int deathsig = 9;                // sent to the child when the recorder dies
};

// Starts the child in a process group of its own (a Ctrl-C on the terminal
// reaches only the recorder, which then stops its children itself). Returns
// its pid, or -1 with the reason in *why (exec failures included).
pid_t spawn(const spawn_t& s, std::string* why);

// "exit code N" / "killed by signal N (name)" for a wait status.
std::string describe_status(int status);

// Last lines of a text file (at most n), for error reports.
std::string tail_lines(const std::string& path, int n);
