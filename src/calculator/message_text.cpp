/*
 * Copies text byte by byte into a new string, escaping as it goes; bytes from 0x80 up, as in
 * UTF-8, pass unchanged.
 */
#include "calculator/message_text.h"

namespace keldravost {

std::string escapedForMessage(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and pass the test
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            // High nibble first: 0x1B gives 1, then B.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace keldravost
