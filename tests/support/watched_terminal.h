#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace keldravost {

// A terminal of the test's own (a pseudo-terminal's device), watched for being opened: the
// stand-in for a serial line whose open resets the board behind it. A look through O_PATH is
// no open and is not seen.
class WatchedTerminal {
  public:
    WatchedTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            path_ = ::ptsname(master_);
        }
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_FALSE(path_.empty());
        EXPECT_GE(::inotify_add_watch(watch_, path_.c_str(), IN_OPEN), 0) << path_;
    }
    ~WatchedTerminal() {
        ::close(watch_);
        ::close(master_);
    }
    WatchedTerminal(const WatchedTerminal&) = delete;
    WatchedTerminal& operator=(const WatchedTerminal&) = delete;

    const std::string& path() const { return path_; }
    bool wasOpened() const {
        alignas(inotify_event) char events[4096];
        return ::read(watch_, events, sizeof events) > 0;
    }

  private:
    int master_ = -1;
    int watch_ = -1;
    std::string path_;
};

}  // namespace keldravost
