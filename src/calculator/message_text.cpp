#include "calculator/message_text.h"

#include <cstdint>

namespace keldravost {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendByte(std::string& shown, unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
}

void appendCodePoint(std::string& shown, std::uint32_t code) {
    shown += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        shown += kHex[(code >> shift) & 0xF];
    }
}

// Characters that act instead of showing: the C1 controls (U+009B opens a terminal's control
// sequence as ESC [ does), the marks and overrides that turn text round (U+202E shows "exe.txt"
// as "txt.exe"), and the separators that break a line.
bool actsInsteadOfShowing(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x2028 || code == 0x2029;
}

// The length of the well-formed UTF-8 sequence at the start of text and its code point, or 0
// when it is not one (a stray continuation byte, a cut sequence, an overlong form, a surrogate,
// beyond U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string escapedForMessage(std::string_view text, Quotes quotes) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                appendByte(shown, byte);
            } else {
                if (quotes == Quotes::Escaped && (byte == '"' || byte == '\\')) {
                    shown += '\\';
                }
                shown += static_cast<char>(byte);
            }
            text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = decodeUtf8(text, code);
        if (length == 0) {
            appendByte(shown, byte);  // not UTF-8: shown byte by byte, never passed on raw
            text.remove_prefix(1);
        } else if (actsInsteadOfShowing(code)) {
            appendCodePoint(shown, code);
            text.remove_prefix(length);
        } else {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return shown;
}

}  // namespace keldravost
