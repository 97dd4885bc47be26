#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldravost {

// The built program started in child processes that a test may leave running (to signal them,
// to kill them mid-wind): each is killed and reaped when the test is over, so a failed case never
// leaves a winder behind.
class ProgramChildren {
  public:
    ProgramChildren() = default;
    ProgramChildren(const ProgramChildren&) = delete;
    ProgramChildren& operator=(const ProgramChildren&) = delete;
    ~ProgramChildren() { killAll(); }

    // The program with args, its environment this process's with each "NAME=value" of settings
    // put in place of the variable of that name, its standard output and error into output_path.
    pid_t start(std::vector<std::string> args, const std::vector<std::string>& settings,
                const std::string& output_path) {
        std::vector<std::string> env_texts = settings;
        for (char** e = ::environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const bool replaced =
                std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                    const std::string name = setting.substr(0, setting.find('=') + 1);
                    return entry.rfind(name, 0) == 0;
                });
            if (!replaced) {
                env_texts.push_back(entry);
            }
        }
        args.insert(args.begin(), KELDRAVOST_BINARY);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env_texts) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (output >= 0) {
                dup2(output, STDOUT_FILENO);
                dup2(output, STDERR_FILENO);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (child > 0) {
            children_.push_back(child);
        }
        return child;
    }

    // A child this process forked by itself, to be killed and reaped as the others.
    void adopt(pid_t child) { children_.push_back(child); }

    // The exit status once the child has ended, or nothing if it is still running after
    // patience; a child that ends is no longer ours to kill.
    std::optional<int> waitFor(pid_t child, std::chrono::seconds patience) {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        do {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::erase(children_, child);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < give_up);
        return std::nullopt;
    }

    void killAll() {
        for (const pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        children_.clear();
    }

  private:
    std::vector<pid_t> children_;
};

}  // namespace keldravost
