#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldravost {

// The settings file's INI text, read and written byte for byte as the program has always
// written it on Linux, where Qt's INI settings made it, so that a file written by either system,
// or by an earlier version, reads on the other and is rewritten just as it was:
//
//   - sections in the order of their names, "[General]" for keys outside any section, a blank
//     line between sections, lines ending in "\n" alone (CRLF is read, never written);
//   - the keys of a section in the order of their bytes, KEY=VALUE without spaces, a key's
//     characters other than letters, digits, '_', '-' and '.' as %XX (%UXXXX past U+00FF), and
//     its '/' as '\';
//   - a value with '\' and '"' escaped, control characters as \n, \t, ... or \xH, in quotes
//     when it holds ';', ',' or '=' or begins or ends with a space, '@' doubled at its start;
//     a list of values apart by ", ".
//
// Comments and blank lines are not kept: a rewrite drops them, as it always has.
class SettingsIni {
  public:
    // The text must be sound (checkSettingsText): no open quotes, no lines joined by '\'.
    static SettingsIni parse(std::string_view text);

    // The value of key in section ("General" for keys outside any section) as one text, a list
    // joined by ','; nullopt when the file does not have the key.
    std::optional<std::string> text(std::string_view section, std::string_view key) const;
    void setText(std::string_view section, std::string_view key, std::string_view value);
    void remove(std::string_view section, std::string_view key);
    bool hasSection(std::string_view section) const;

    std::string bytes() const;

  private:
    struct Value {
        std::vector<std::string> parts;  // one for a plain value
        bool is_list = false;
        // A value of a type of Qt's own (@ByteArray(...), @Variant(...)): written back as read.
        std::optional<std::string> kept_as_written;
    };
    std::map<std::string, std::map<std::string, Value>, std::less<>> sections_;
};

}  // namespace keldravost
