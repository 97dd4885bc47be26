#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace keldravost {

// Writes one JSON value to a stream, with commas and escaping handled. Enough for the
// subcommands' summaries; not a general JSON library.
class JsonWriter {
  public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(std::int64_t number);
    void value(int number) { value(static_cast<std::int64_t>(number)); }
    void value(double number);
    // A single-precision figure as its own shortest text (0.01136, not 0.011359999887645245).
    void value(float number);
    void value(bool flag);

    template <typename T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

  private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::ostream& out_;
    std::vector<bool> first_in_level_;
    bool after_key_ = false;
};

}  // namespace keldravost
