#pragma once

#include <atomic>
#include <cstdint>

namespace keldravost {

// Lets a signal handler switch the coils off while the stepping thread runs on, and know that no
// step of that thread lands after its 0: the handler closes the gate, which waits for a write
// under way to finish and keeps every later one from starting, then writes 0. A gate closed for
// a stop (Ctrl+Z) is opened again when the program continues; the stepping thread sees that it
// was and starts its ramp afresh, as after a pause and "C", instead of firing the step it had in
// hand into a motor that stood for minutes.
//
// Lock-free: both sides are async-signal-safe. The handler must not run on the stepping thread
// while that thread is inside a write (the program blocks the asynchronous signals there); for a
// fault on that very thread the wait is bounded.
class LineGate {
  public:
    // Stepping thread: true when it may write now, and then endWrite() must follow the write.
    // False while the gate is closed: no write may start.
    bool beginWrite() noexcept {
        writing_.store(true);
        if (closed_.load()) {
            writing_.store(false);
            return false;
        }
        return true;
    }
    void endWrite() noexcept { writing_.store(false); }

    // How often the gate has been opened again after a close; a change means the program was
    // stopped and has continued since.
    std::uint64_t reopenings() const noexcept { return reopenings_.load(); }

    // Handler: no write starts after this returns, and none is under way (unless one has been
    // for longer than the bound, a thread faulting inside its own write).
    void close() noexcept;
    void reopen() noexcept {
        reopenings_.fetch_add(1);
        closed_.store(false);
    }
    // The program continued after a stop it could not see coming (SIGSTOP): the motors stood
    // as long, so the next step ramps up too. Leaves a closed gate closed.
    void noteContinued() noexcept { reopenings_.fetch_add(1); }

    // The coils switched off by somebody other than this program while it was stopped (its coil
    // guard, another process): counted where that somebody counts them, in memory the program
    // shares with it. The stepping thread looks before every step; a change while its coils
    // were on pauses the wind. Null: nobody outside counts.
    void watchOutsideCuts(const std::atomic<std::uint64_t>* counter) noexcept {
        outside_cuts_.store(counter);
    }
    std::uint64_t outsideCuts() const noexcept {
        const std::atomic<std::uint64_t>* counter = outside_cuts_.load();
        return counter != nullptr ? counter->load() : 0;
    }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    std::atomic<bool> writing_{false};
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> reopenings_{0};
    std::atomic<const std::atomic<std::uint64_t>*> outside_cuts_{nullptr};
};

}  // namespace keldravost
