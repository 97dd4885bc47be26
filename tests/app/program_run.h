#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace keldravost {

// The built program run as a user runs it, in a child process: its exit code and what it wrote
// to stdout and to stderr, each kept apart.
struct ProgramRun {
    int exit_code = -1;  // -1 when it did not exit by itself (a signal)
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with args in a child process; its stdout and stderr go to files in
// scratch, an existing folder. prepare runs in the child before the program starts (its
// environment, for one).
inline pid_t startKeldravost(const std::vector<std::string>& args,
                             const std::filesystem::path& scratch,
                             const std::function<void()>& prepare = {}) {
    const auto out_path = scratch / "stdout";
    const auto err_path = scratch / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        if (prepare) {
            prepare();
        }
        if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) {
            _exit(127);
        }
        std::string program = KELDRAVOST_BINARY;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// Runs the program with args to its end, as startKeldravost starts it.
inline ProgramRun runKeldravost(const std::vector<std::string>& args,
                                const std::filesystem::path& scratch,
                                const std::function<void()>& prepare = {}) {
    const pid_t child = startKeldravost(args, scratch, prepare);
    int status = 0;
    waitpid(child, &status, 0);
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readWholeFile(scratch / "stdout");
    run.err = readWholeFile(scratch / "stderr");
    return run;
}

}  // namespace keldravost
