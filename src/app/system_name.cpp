/*
 * Finds a display name for the running system from PRETTY_NAME in os-release, falling back to
 * uname when neither place gives a non-empty one. An unreadable file becomes empty text, so it
 * leads on to the next place just as a file without the key does. Nothing is cached; each call
 * reads afresh.
 */
#include "app/system_name.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace keldravost {

namespace {

// os-release values follow shell quoting: "..." with \" \\ \$ \` escapes, '...' verbatim, or a
// bare word.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A\"B becomes A"B; a backslash with nothing after it is kept.
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            text += value[i];
        }
        return text;
    }
    return std::string(value);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string prettyNameFromOsRelease(std::string_view os_release_text) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    std::string name;
    std::size_t start = 0;
    // On the last line start becomes size + 1, which ends the loop; start == size is still a
    // valid, empty substr.
    while (start <= os_release_text.size()) {
        auto end = os_release_text.find('\n', start);
        if (end == std::string_view::npos) {
            end = os_release_text.size();
        }
        const std::string line = trimmed(os_release_text.substr(start, end - start));
        if (line.starts_with(kKey)) {
            name = trimmed(unquote(std::string_view(line).substr(kKey.size())));  // last one wins
        }
        start = end + 1;
    }
    return name;
}

std::string systemName(const std::filesystem::path& root) {
    // The standard places, the administrator's copy first.
    for (const char* place : {"etc/os-release", "usr/lib/os-release"}) {
        // The places are relative because joining an absolute path would discard root.
        const std::string name = prettyNameFromOsRelease(readFile(root / place));
        if (!name.empty()) {
            return name;
        }
    }
    utsname kernel{};
    // With no kernel name either, the caller gets an empty string.
    if (uname(&kernel) != 0) {
        return {};
    }
    return std::string(kernel.sysname) + " " + kernel.release;
}

std::string getVersion() {
    return systemName();
}

}  // namespace keldravost
