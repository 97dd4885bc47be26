#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldravost {

inline constexpr const char* kApplicationTitle = "KELDRAVOST";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 2;

// "1.0.2"
std::string versionNumber();
// "Version 1.0.2", as the title and the start-up screen show it.
std::string versionText();

// The three printer-port buttons: caption and base I/O address. An index outside 0 to 2 has
// neither (empty caption, address 0).
std::string_view portCaption(std::int16_t index);
std::int16_t portBaseAddress(std::int16_t index);

// "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on <system name>"
std::string programCaption(std::int16_t port_index, std::string_view system_name);

}  // namespace keldravost
