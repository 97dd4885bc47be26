#pragma once

#include <cstdint>

#include "port/coils_off_call.h"

// What the program and its coil guard say to each other on the socket between them, and how a
// new guard is started: the guard's side and the program's must agree on every byte.
namespace keldravost::coil_guard {

// One message on the socket; a Watch carries the descriptor alongside (SCM_RIGHTS).
struct GuardMessage {
    enum class Type : std::uint8_t { Watch, Forget, Release };
    Type type = Type::Watch;
    CoilsOffCall call;  // for Watch; call.fd is the program's own number, the key for Forget
};

// The new guard's argument, and the descriptor its socket is handed on.
inline constexpr const char* kGuardEntryArgument = "--keldravost-coil-guard";
inline constexpr int kGuardSocketFd = 3;
// The one message a guard sends: it has started and takes messages.
inline constexpr char kReady = 'R';

}  // namespace keldravost::coil_guard
