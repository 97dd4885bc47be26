#pragma once

#include <string>
#include <string_view>

namespace keldravost {

// A back end says what is wrong as one line of a log, "what failed: why, and the fix" (the
// headless commands print it so). The window shows it in two places: whole as a sentence in a
// message box, and only what failed in the status panel, which has room for a line or two.

// What failed: up to the first ": " (a colon inside a device path such as
// /dev/serial/by-path/pci-0000:00:14.0-usb-0:1 is no end), without a closing full stop.
std::string_view problemHeadline(std::string_view problem);

// The problem with its first letter a capital.
std::string problemSentence(std::string_view problem);

}  // namespace keldravost
