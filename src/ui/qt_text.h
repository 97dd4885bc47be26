#pragma once

#include <QString>
#include <string_view>

#include "calculator/message_text.h"

namespace keldravost {

// Our texts are UTF-8 in std::string; Qt's are QString.
inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A name or text from a file, for a label, a title or a message box: what would act instead of
// showing (a control character, a mark that turns the text round, bytes that are not UTF-8) is
// shown escaped, as on the terminal.
inline QString qshown(std::string_view text) {
    return qtext(escapedForMessage(text, Quotes::AsTheyAre));
}

}  // namespace keldravost
