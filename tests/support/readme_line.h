#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace keldravost {

// The line of README.md that begins with the prefix ("PORT:"), as people read it before they
// run the program; empty when the README has none or cannot be read.
inline std::string readmeLine(std::string_view prefix) {
    std::ifstream readme(std::string(KELDRAVOST_TEST_DATA) + "/../../README.md");
    std::string found;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with(prefix)) {
            found = line;
        }
    }
    return found;
}

}  // namespace keldravost
