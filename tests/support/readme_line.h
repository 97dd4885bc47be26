#pragma once

#include <fstream>
#include <iterator>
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

// The paragraph of README.md whose first line begins with the prefix, its lines joined by a
// space, so that a phrase wrapped across two lines is found whole; empty when there is none.
inline std::string readmeParagraph(std::string_view prefix) {
    std::ifstream readme(std::string(KELDRAVOST_TEST_DATA) + "/../../README.md");
    std::string paragraph;
    for (std::string line; std::getline(readme, line);) {
        if (paragraph.empty() && !line.starts_with(prefix)) {
            continue;
        }
        if (line.empty()) {
            break;
        }
        paragraph += line + " ";
    }
    return paragraph;
}

// The whole of README.md; empty when it cannot be read.
inline std::string readmeText() {
    std::ifstream readme(std::string(KELDRAVOST_TEST_DATA) + "/../../README.md");
    return {std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
}

}  // namespace keldravost
