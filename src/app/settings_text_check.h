#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldravost {

// The settings file is an INI file (sections in brackets, KEY=VALUE lines, ';' or '#'
// comments) that the operator may edit by hand. Its reader would take a damaged line silently:
// a quote left open swallows every line after it, a section header without its ']' hides the
// keys under it, a backslash at the end of a line joins the next one to it. So the text is
// checked line by line first, and only the sound lines are handed on.
struct SettingsTextCheck {
    // False when the bytes are not text at all (a NUL, a control character, broken UTF-8):
    // then nothing of it is read.
    bool is_text = true;
    // The file without its damaged lines (and without the keys under a damaged section header),
    // for the INI reader. Empty when !is_text.
    std::string sound_text;
    // One line per fault, "line N: ..." (or what makes the bytes no text), for the operator.
    std::vector<std::string> faults;

    bool clean() const { return is_text && faults.empty(); }
};

SettingsTextCheck checkSettingsText(std::string_view bytes);

}  // namespace keldravost
