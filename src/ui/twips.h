#pragma once

#include <QRect>
#include <cmath>

namespace keldravost {

// The panel's layout is given in twips (1/1440 inch). At 96 logical pixels per inch a pixel is 15
// twips; Qt's high-dpi scaling takes it from there.
inline constexpr int kTwipsPerPixel = 15;

// Nearest logical pixel, halves away from zero, so a control's edges land where they would on a
// 96-dpi screen of the original layout.
constexpr int twips(int value_twips) {
    const int half = kTwipsPerPixel / 2;
    return value_twips >= 0 ? (value_twips + half) / kTwipsPerPixel
                            : -((-value_twips + half) / kTwipsPerPixel);
}

// The same for positions that may fall on a half twip (the coil drawing's top).
inline int twips(double value_twips) {
    return static_cast<int>(std::lround(value_twips / kTwipsPerPixel));
}

// A control's rectangle from its left, top, width and height in twips.
constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

}  // namespace keldravost
