#pragma once

#include <string>
#include <string_view>

namespace keldravost {

// For a refused calculation whose entry the operator did not type in this run: where its text
// came from, so that the operator knows which file to mend. One wording for the command line
// and the window: `the CORE_DIA "abc" comes from the settings file PATH` (the text escaped as in
// every message, no full stop, so that each caller can say how to give another value).
std::string savedEntryOrigin(std::string_view field, std::string_view text,
                             std::string_view settings_file);

}  // namespace keldravost
