#include <iostream>
#include <string>
#include <vector>

#include "app/coil_guard.h"
#include "app/command_line.h"
#include "app/command_words.h"
#include "app/process_start.h"
#include "app/signal_safety.h"
#include "app/subcommands.h"

namespace {

int run(int argc, char** argv, const keldravost::CommandWords& words) {
    if (words.command != nullptr) {
        return words.command->run(words.command_args);
    }
    if (!words.refusal.empty()) {
        std::cerr << "keldravost: " << words.refusal << '\n';
        return keldravost::kExitUsage;
    }
    return keldravost::runWindowProgram(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // A new coil guard, started by the program when its first guard was killed: nothing else.
    if (keldravost::isCoilGuardEntry(argc, argv)) {
        keldravost::runCoilGuardEntry();
    }
    const std::vector<std::string> args = keldravost::startProcess(argc, argv);
    // The programs that drive the coils get their guard before any thread exists.
    const keldravost::CommandWords words = keldravost::findCommandWords(args);
    const bool drives_coils =
        words.refusal.empty() &&
        (words.command == nullptr || words.command->run == keldravost::runWindCommand);
    if (drives_coils) {
        keldravost::startCoilGuard();
        // After the guard's fork, which keeps the usual mask; before any thread.
        keldravost::leaveContinueSignalToTheSteppingThread();
    }
    const int exit_code = run(argc, argv, words);
    keldravost::releaseCoilGuard();
    return exit_code;
}
