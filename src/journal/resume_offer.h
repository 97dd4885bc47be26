#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controller/controller.h"
#include "journal/wind_record.h"

namespace keldravost {

// What the program says and checks when it finds an unfinished wind in the journal, the same
// for the window and for `wind --resume`.

// "Resume coil ... after turn n of N, layer l of L?", n the turns done; where the machine's
// inputs counted, what they counted before the "?" ("(turns checked 412 of 412)").
std::string resumeQuestion(const WindRecord& record);

// When the wind stopped, what resuming does, that the motors may have slipped a step or two
// while unpowered, and how the operator checks before going on.
std::string resumeExplanation(const WindRecord& record);

// The coil in a few words: its name, else its gauge and core.
std::string coilDescription(const WindRecord& record);

// Why the record cannot be resumed, or empty when it can, checked whole before anything is
// offered: the wind must be unfinished; its entries must still calculate to the targets and
// layers it was wound with; its carriage must stand where the stepping rules put it after its
// turns (its place and way, and its phase from the place); its times must lie between the day
// this journal came to be and a little after now (now_unix_ms; the system's clock when not
// given); and its pauses must fit the wind. A journal is a file anyone may have written. The
// refusal names the journal (journal_path) and says it is left as it is.
std::string resumeRefusal(const WindRecord& record, const std::string& journal_path = {},
                          std::optional<std::int64_t> now_unix_ms = std::nullopt);

// The position to restore the controller to.
WindPosition windPosition(const WindRecord& record);

// A time as the operator reads it, in the local time zone: "2026-12-21 14:05".
std::string localTimeText(std::int64_t unix_ms);

}  // namespace keldravost
