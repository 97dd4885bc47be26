/*
 * Copies the sound lines of an INI text into sound_text and adds one numbered message to faults
 * for each damaged line. The input must first pass as a whole as UTF-8 without stray control
 * characters; if it fails, that single fault is returned and no line is looked at. A damaged
 * section header also holds back the entries after it until a sound header comes. Nothing is
 * repaired, and no state outlives a call.
 */
#include "app/settings_text_check.h"

#include <cstdio>

namespace keldravost {

namespace {

// A damaged line is quoted in the message, shortened when long: the point is to find it in
// an editor.
constexpr std::size_t kQuotedLineChars = 40;

std::string_view trimmedFront(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

std::string quotedLine(std::string_view line) {
    std::string text = "\"";
    if (line.size() > kQuotedLineChars) {
        text += line.substr(0, kQuotedLineChars);
        text += "...";
    } else {
        text += line;
    }
    return text + "\"";
}

// The length of the UTF-8 sequence starting at bytes[at], 0 when it is not a well-formed one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(std::string_view bytes, std::size_t at) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned lowest = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, which also keeps the reads below
    // in bounds.
    if (at + length > bytes.size()) {
        return 0;
    }
    // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, which leaves 3; the
    // loop then makes 3 * 64 + 0x29 = 0xE9.
    unsigned value = lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, under the lowest value 0x800 for three bytes, so it is overlong; F4
    // 90 80 80 gives 0x110000, past the end.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Empty when the bytes are text; else says where they are not.
std::string notTextAt(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const bool control =
            (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
        // Control characters are valid one-byte UTF-8, so they need their own test; length 0 sends
        // both cases to the same message.
        const std::size_t length = control ? 0 : utf8Length(bytes, at);
        if (length == 0) {
            char where[96];
            // Positions count from 1, and a broken sequence is reported at its first byte even
            // when a later one is wrong.
            std::snprintf(where, sizeof where, "byte %zu is 0x%02X, which is not text", at + 1,
                          static_cast<unsigned>(byte));
            return where;
        }
        at += length;
    }
    return {};
}

enum class ValueEnd { Sound, OpenQuote, Continued };

// How the INI reader would see the end of a value: inside a quote, or joined to the next line
// by a backslash. A backslash escapes the character after it, in quotes or not.
ValueEnd valueEnd(std::string_view value) {
    bool in_quotes = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            // Reached only by an unescaped final backslash: a value ending in two is sound, since
            // the first skips the second. This result wins over an open quote.
            if (i + 1 == value.size()) {
                return ValueEnd::Continued;
            }
            ++i;
        } else if (value[i] == '"') {
            in_quotes = !in_quotes;
        } else if (value[i] == ';' && !in_quotes) {
            break;  // a comment runs to the end of the line
        }
    }
    return in_quotes ? ValueEnd::OpenQuote : ValueEnd::Sound;
}

}  // namespace

SettingsTextCheck checkSettingsText(std::string_view bytes) {
    SettingsTextCheck check;
    if (const std::string where = notTextAt(bytes); !where.empty()) {
        check.is_text = false;
        check.faults.push_back(where);
        return check;
    }
    bool in_damaged_section = false;
    std::size_t number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = bytes.size();
        }
        std::string_view line = bytes.substr(start, end - start);
        // Past the newline, so text ending in one gives no extra empty line; without a final
        // newline the last line ends the loop.
        start = last ? bytes.size() : end + 1;
        ++number;
        // Must come before the checks: a '\r' left on a CRLF line would hide a backslash at the
        // end of the value.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view content = trimmedFront(line);
        const std::string at = "line " + std::to_string(number) + ": ";
        bool sound = true;
        if (content.empty() || content.front() == ';' || content.front() == '#') {
            // A blank line or a comment.
        } else if (content.front() == '[') {
            const auto close = content.find(']');
            const std::string_view after =
                close == std::string_view::npos ? std::string_view{} : content.substr(close + 1);
            const std::string_view rest = trimmedFront(after);
            if (close == std::string_view::npos || (!rest.empty() && rest.front() != ';')) {
                check.faults.push_back(at + "the section header " + quotedLine(content) +
                                       " has no closing ]; the keys under it are not read");
                sound = false;
                in_damaged_section = true;
            } else {
                in_damaged_section = false;
            }
        } else {
            const auto equals = content.find('=');
            // The front is already trimmed, so '=' at 0 means an empty key, also for an indented
            // "=x".
            if (equals == std::string_view::npos || equals == 0) {
                check.faults.push_back(at + quotedLine(content) +
                                       " is not a KEY=VALUE line; it is not read");
                sound = false;
            } else {
                switch (valueEnd(content.substr(equals + 1))) {
                    case ValueEnd::Sound:
                        break;
                    case ValueEnd::OpenQuote:
                        check.faults.push_back(at + "the quote opened in " + quotedLine(content) +
                                               " is not closed; the line is not read");
                        sound = false;
                        break;
                    case ValueEnd::Continued:
                        check.faults.push_back(at + quotedLine(content) +
                                               " ends in a backslash, which would join the next "
                                               "line to it; the line is not read");
                        sound = false;
                        break;
                }
            }
            // A sound entry under a damaged header is dropped without a message of its own, as the
            // header's message covers it. Comments and blank lines there are still kept.
            sound = sound && !in_damaged_section;
        }
        if (sound) {
            // The line goes in with its indentation but always ends in a bare '\n'. Dropped lines
            // leave no gap, so line numbers in faults refer to the input, not to sound_text.
            check.sound_text.append(line);
            check.sound_text += '\n';
        }
    }
    return check;
}

}  // namespace keldravost
