#pragma once

#include <QString>
#include <string_view>

namespace keldravost {

// Our texts are UTF-8 in std::string; Qt's are QString.
inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace keldravost
