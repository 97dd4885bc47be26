/*
 * Streams JSON text piece by piece, with no document held in memory. Each value, key and opening
 * bracket first passes through separate(), which decides on a comma from two pieces of state: a
 * stack with one flag per open array or object, and a flag set just after a key. Callers must pair
 * each begin with its matching end and write a key before each value in an object, since nothing
 * here checks the order.
 */
#include "app/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace keldravost {

void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // An empty stack means a top-level value, which takes no comma. In [1,2] the flag is true at 1
    // and false at 2, so only 2 gets one.
    if (!first_in_level_.empty()) {
        if (!first_in_level_.back()) {
            out_ << ',';
        }
        first_in_level_.back() = false;
    }
}

void JsonWriter::open(char bracket) {
    separate();
    out_ << bracket;
    first_in_level_.push_back(true);
}

void JsonWriter::close(char bracket) {
    first_in_level_.pop_back();
    out_ << bracket;
    // The pop comes first, so an empty stack here means the outermost bracket has closed and the
    // line can end.
    if (first_in_level_.empty()) {
        out_ << '\n';
    }
}

void JsonWriter::beginObject() {
    open('{');
}

void JsonWriter::endObject() {
    close('}');
}

void JsonWriter::beginArray() {
    open('[');
}

void JsonWriter::endArray() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    separate();
    after_key_ = true;  // the name itself is written as a string value: no second comma
    value(name);
    out_ << ':';
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    separate();
    out_ << '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out_ << "\\\"";
                break;
            case '\\':
                out_ << "\\\\";
                break;
            case '\n':
                out_ << "\\n";
                break;
            case '\r':
                out_ << "\\r";
                break;
            case '\t':
                out_ << "\\t";
                break;
            default:
                // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is
                // signed and be escaped here; they pass through unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out_ << escaped;
                } else {
                    out_ << c;
                }
        }
    }
    out_ << '"';
}

void JsonWriter::value(std::int64_t number) {
    separate();
    out_ << number;
}

namespace {

// The shortest text that reads back as the same number; JSON has no NaN or infinity.
template <typename Number>
void writeShortest(std::ostream& out, Number number) {
    if (!std::isfinite(number)) {
        out << "null";
        return;
    }
    // The longest shortest-form double takes 24 characters, so to_chars cannot run out of room.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, number).ptr;
    out << std::string_view(text, static_cast<std::size_t>(end - text));
}

}  // namespace

void JsonWriter::value(double number) {
    separate();
    writeShortest(out_, number);
}

void JsonWriter::value(float number) {
    separate();
    writeShortest(out_, number);
}

void JsonWriter::value(bool flag) {
    separate();
    out_ << (flag ? "true" : "false");
}

}  // namespace keldravost
