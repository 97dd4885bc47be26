// The JSON the commands print is read by scripts with JSON libraries of their own: every text
// must come back as written, and every number as the figure it stands for.
#include "app/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace keldravost {
namespace {

// The texts cover what JSON has to treat differently: the empty text, quote and backslash, line
// break, tab and return, bare control bytes such as 0x01 and 0x1f, and UTF-8 of two and three
// bytes.
TEST(JsonWriter, TextsComeBackAsWrittenWhateverTheyHold) {
    for (const std::string& text :
         {std::string(), std::string("plain"), std::string("a \"quoted\" word"),
          std::string("back\\slash"), std::string("line\nbreak\ttab\rreturn"),
          std::string("\x01\x1f control"), std::string("UTF-8: \xc2\xb5H, \xe2\x80\x94")}) {
        std::ostringstream out;
        JsonWriter json(out);
        json.beginObject();
        json.member("text", text);
        json.endObject();
        const nlohmann::json read = nlohmann::json::parse(out.str());
        EXPECT_EQ(read["text"].get<std::string>(), text) << out.str();
    }
}

TEST(JsonWriter, NumbersAreTheirShortestTextAndNoFigureIsNull) {
    // Each row calls the value() overload for its literal's own type. That matters for float:
    // 0.01136f widened to double would need many more digits than the 0.01136 expected here.
    const struct {
        const char* what;
        void (*write)(JsonWriter&);
        const char* text;
    } cases[] = {
        {"whole", [](JsonWriter& j) { j.value(std::int64_t{-1760}); }, "-1760"},
        {"double", [](JsonWriter& j) { j.value(324.74); }, "324.74"},
        {"float as itself", [](JsonWriter& j) { j.value(0.01136f); }, "0.01136"},
        {"float from the calculation", [](JsonWriter& j) { j.value(214.64366f); }, "214.64366"},
        {"NaN", [](JsonWriter& j) { j.value(std::nan("")); }, "null"},
        {"float infinity", [](JsonWriter& j) { j.value(std::numeric_limits<float>::infinity()); },
         "null"},
        {"true", [](JsonWriter& j) { j.value(true); }, "true"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        JsonWriter json(out);
        json.beginObject();
        json.key("n");
        c.write(json);
        json.endObject();
        EXPECT_EQ(out.str(), std::string("{\"n\":") + c.text + "}\n") << c.what;
        // JSON has no form for NaN or infinity, so a bare nan or inf in the output would be
        // rejected here.
        EXPECT_TRUE(nlohmann::json::accept(out.str())) << c.what;
    }
}

TEST(JsonWriter, NestedObjectsAreSeparatedAndEndWithOneNewline) {
    std::ostringstream out;
    JsonWriter json(out);
    json.beginObject();
    json.key("error");
    json.beginObject();
    json.member("field", "--gauge");
    json.member("exit", 2);
    json.endObject();
    json.member("after", false);
    json.endObject();
    // Closing the inner object must bring back the outer one's state: "after" still gets its
    // comma, and the line break comes only after the outermost brace.
    EXPECT_EQ(out.str(), "{\"error\":{\"field\":\"--gauge\",\"exit\":2},\"after\":false}\n");
}

}  // namespace
}  // namespace keldravost
