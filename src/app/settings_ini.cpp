#include "app/settings_ini.h"

#include <cstdint>

namespace keldravost {

namespace {

constexpr std::string_view kGeneral = "General";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

void appendUtf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code points of UTF-8 text (which checkSettingsText has found well formed), one at a time.
std::uint32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return code;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A key or section name as written: '\' for '/', %XX and %UXXXX for a character.
std::string unescapedKey(std::string_view key) {
    std::string result;
    for (std::size_t i = 0; i < key.size();) {
        if (key[i] == '\\') {
            result += '/';
            ++i;
            continue;
        }
        if (key[i] != '%' || i + 1 == key.size()) {
            result += key[i++];
            continue;
        }
        const bool wide = key[i + 1] == 'U';
        const std::size_t first = i + (wide ? 2 : 1);
        const std::size_t digits = wide ? 4 : 2;
        std::uint32_t code = 0;
        bool ok = first + digits <= key.size();
        for (std::size_t d = 0; ok && d < digits; ++d) {
            const int value = hexValue(key[first + d]);
            ok = value >= 0;
            code = code * 16 + static_cast<std::uint32_t>(value);
        }
        if (!ok) {
            result += '%';
            ++i;
            continue;
        }
        appendUtf8(result, code);
        i = first + digits;
    }
    return result;
}

void appendEscapedKey(std::string& result, std::string_view key) {
    for (std::size_t at = 0; at < key.size();) {
        const std::uint32_t code = nextCodePoint(key, at);
        const bool plain = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                           (code >= '0' && code <= '9') || code == '_' || code == '-' ||
                           code == '.';
        if (code == '/') {
            result += '\\';
        } else if (plain) {
            result += static_cast<char>(code);
        } else if (code <= 0xFF) {
            result += '%';
            result += kHexDigits[code / 16];
            result += kHexDigits[code % 16];
        } else {
            // A character past the Basic Multilingual Plane goes as its two UTF-16 halves.
            const auto unit = [&result](std::uint32_t half) {
                result += "%U";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    result += kHexDigits[(half >> shift) & 0xF];
                }
            };
            if (code >= 0x10000) {
                unit(0xD800 + ((code - 0x10000) >> 10));
                unit(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                unit(code);
            }
        }
    }
}

constexpr std::pair<char, char> kEscapeCodes[] = {
    {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'},  {'t', '\t'},
    {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'},
};

// A number escape (\x41, \101): its digits as far as they go, as one UTF-16 unit.
std::uint32_t numberEscape(std::string_view text, std::size_t& i, unsigned base) {
    std::uint32_t value = 0;
    while (i < text.size()) {
        const int digit = hexValue(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            break;
        }
        value = (value * base + static_cast<std::uint32_t>(digit)) & 0xFFFF;
        ++i;
    }
    return value;
}

void chopTrailingSpaces(std::string& text, std::size_t limit) {
    while (text.size() > limit && (text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
}

// A value as written after its '=': quotes, escapes, and commas outside quotes that make it a
// list; spaces around an unquoted part are not part of it.
std::pair<std::vector<std::string>, bool> unescapedValue(std::string_view text) {
    std::vector<std::string> parts;
    bool is_list = false;
    bool in_quotes = false;
    bool quoted = false;
    std::string current;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    skipSpaces();
    std::size_t chop_limit = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            if (++i == text.size()) {
                break;
            }
            const char code = text[i++];
            for (const auto& [letter, meaning] : kEscapeCodes) {
                if (code == letter) {
                    current += meaning;
                }
            }
            if (code == 'x' && i < text.size() && hexValue(text[i]) >= 0) {
                appendUtf8(current, numberEscape(text, i, 16));
            } else if (code >= '0' && code <= '7') {
                --i;
                appendUtf8(current, numberEscape(text, i, 8));
            }
            // An unknown escape is dropped; an escaped character is never a trailing space.
            chop_limit = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            in_quotes = !in_quotes;
            if (!in_quotes) {
                skipSpaces();
                chop_limit = current.size();
            }
        } else if (c == ',' && !in_quotes) {
            if (!quoted) {
                chopTrailingSpaces(current, chop_limit);
            }
            is_list = true;
            parts.push_back(std::move(current));
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chop_limit = 0;
        } else {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '\\' && text[j] != '"' && text[j] != ',') {
                ++j;
            }
            current.append(text.substr(i, j - i));
            i = j;
        }
    }
    if (!quoted) {
        chopTrailingSpaces(current, chop_limit);
    }
    parts.push_back(std::move(current));
    return {std::move(parts), is_list};
}

void appendEscapedText(std::string& result, std::string_view text) {
    const std::size_t start = result.size();
    bool needs_quotes = false;
    bool escape_next_if_digit = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';' || c == ',' || c == '=') {
            needs_quotes = true;
        }
        if (escape_next_if_digit && hexValue(c) >= 0) {
            // A digit after \xH would read as more of its number.
            result += "\\x";
            result += kLowerHexDigits[byte / 16];
            result += kLowerHexDigits[byte % 16];
            continue;
        }
        escape_next_if_digit = false;
        switch (c) {
            case '\0':
                result += "\\0";
                escape_next_if_digit = true;
                break;
            case '\a':
                result += "\\a";
                break;
            case '\b':
                result += "\\b";
                break;
            case '\f':
                result += "\\f";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\v':
                result += "\\v";
                break;
            case '"':
            case '\\':
                result += '\\';
                result += c;
                break;
            default:
                if (byte <= 0x1F) {
                    result += "\\x";
                    if (byte >= 16) {
                        result += kLowerHexDigits[byte / 16];
                    }
                    result += kLowerHexDigits[byte % 16];
                    escape_next_if_digit = true;
                } else {
                    result += c;
                }
        }
    }
    if (needs_quotes || (result.size() > start && (result[start] == ' ' || result.back() == ' '))) {
        result.insert(start, 1, '"');
        result += '"';
    }
}

// A text that begins with '@' is written with a second one, which reading takes away again: a
// single '@' begins a value of one of Qt's own types.
std::string withAtDoubled(std::string_view text) {
    return (!text.empty() && text.front() == '@' ? "@" : "") + std::string(text);
}

bool isOwnTypeOfQt(std::string_view text) {
    return text.starts_with("@ByteArray(") || text.starts_with("@Variant(") ||
           text.starts_with("@String(") || text.starts_with("@Invalid(") ||
           text.starts_with("@DateTime(") || text.starts_with("@Rect(") ||
           text.starts_with("@Size(") || text.starts_with("@Point(");
}

// One line of the file: its text up to the end of the line or a ';' outside quotes, and where
// its first '=' outside quotes stands (npos for none).
struct IniLine {
    std::string_view text;
    std::size_t equals = std::string_view::npos;
};

IniLine readLine(std::string_view line) {
    IniLine result;
    bool in_quotes = false;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == '=' && !in_quotes && result.equals == std::string_view::npos) {
            result.equals = i;
        } else if (c == ';' && !in_quotes) {
            break;
        }
    }
    result.text = line.substr(0, std::min(i, line.size()));
    return result;
}

}  // namespace

SettingsIni SettingsIni::parse(std::string_view text) {
    SettingsIni ini;
    std::string section(kGeneral);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';') {
            continue;
        }
        const IniLine read = readLine(line);
        if (read.text.front() == '[') {
            const std::size_t close = read.text.find(']');
            const std::string_view name = trimmed(read.text.substr(1, close - 1));
            section = unescapedKey(name);
            if (section.size() == kGeneral.size() &&
                std::equal(section.begin(), section.end(), kGeneral.begin(),
                           [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
                section = kGeneral;
            }
            continue;
        }
        if (read.equals == std::string_view::npos) {
            continue;  // a '#' comment, or a line the text check has already named
        }
        const std::string key = unescapedKey(trimmed(read.text.substr(0, read.equals)));
        if (key.empty()) {
            continue;
        }
        const std::string_view written = read.text.substr(read.equals + 1);
        Value value;
        if (const std::string_view plain = trimmed(written); isOwnTypeOfQt(plain)) {
            value.kept_as_written = std::string(plain);
            value.parts = {std::string(plain)};
        } else {
            auto [parts, is_list] = unescapedValue(written);
            for (std::string& part : parts) {
                if (part.starts_with("@@")) {
                    part.erase(0, 1);
                }
            }
            value.parts = std::move(parts);
            value.is_list = is_list;
        }
        ini.sections_[section][key] = std::move(value);
    }
    return ini;
}

std::optional<std::string> SettingsIni::text(std::string_view section, std::string_view key) const {
    const auto found_section = sections_.find(section);
    if (found_section == sections_.end()) {
        return std::nullopt;
    }
    const auto found = found_section->second.find(std::string(key));
    if (found == found_section->second.end()) {
        return std::nullopt;
    }
    std::string joined;
    for (const std::string& part : found->second.parts) {
        joined += (&part == &found->second.parts.front() ? "" : ",") + part;
    }
    return joined;
}

void SettingsIni::setText(std::string_view section, std::string_view key, std::string_view value) {
    auto& keys = sections_[std::string(section)];
    keys[std::string(key)] = Value{{std::string(value)}, false, std::nullopt};
}

void SettingsIni::remove(std::string_view section, std::string_view key) {
    const auto found_section = sections_.find(section);
    if (found_section == sections_.end()) {
        return;
    }
    found_section->second.erase(std::string(key));
    if (found_section->second.empty()) {
        sections_.erase(found_section);  // a section is there only through its keys
    }
}

bool SettingsIni::hasSection(std::string_view section) const {
    return sections_.find(section) != sections_.end();
}

std::string SettingsIni::bytes() const {
    std::string result;
    for (const auto& [section, keys] : sections_) {
        if (!result.empty()) {
            result += '\n';
        }
        result += '[';
        if (section == kGeneral) {
            result += kGeneral;
        } else {
            appendEscapedKey(result, section);
        }
        result += "]\n";
        for (const auto& [key, value] : keys) {
            appendEscapedKey(result, key);
            result += '=';
            if (value.kept_as_written) {
                result += *value.kept_as_written;
            } else if (value.is_list) {
                for (const std::string& part : value.parts) {
                    if (&part != &value.parts.front()) {
                        result += ", ";
                    }
                    appendEscapedText(result, withAtDoubled(part));
                }
            } else {
                appendEscapedText(result, withAtDoubled(value.parts.front()));
            }
            result += '\n';
        }
    }
    return result;
}

}  // namespace keldravost
