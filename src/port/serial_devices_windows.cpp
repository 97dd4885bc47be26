// Windows lists its serial ports, USB ones among them, in the registry key the serial drivers
// fill in (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM): each value names the driver's device, its data
// the COM port's name. Nothing is opened, as on Linux.
#include <windows.h>

#include <algorithm>
#include <string>

#include "port/serial_devices.h"

namespace keldravost {

namespace {

std::string utf8Of(const std::wstring& wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
    return text;
}

// The drivers of the USB serial chips and boards a step box is built on: the USB modem class
// (an Uno's or Nano Every's own USB), FTDI, Silicon Labs, WCH (CH340).
bool isMakerBoardDriver(const std::string& device) {
    for (const char* driver : {"USBSER", "VCP", "Silabser", "CH341", "wchusbser"}) {
        if (device.find(driver) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// COM3 before COM10: by the number after the name.
bool byPortNumber(const SerialCandidate& a, const SerialCandidate& b) {
    const auto number = [](const std::string& name) {
        return name.size() > 3 ? std::atoi(name.c_str() + 3) : 0;
    };
    return number(a.device) != number(b.device) ? number(a.device) < number(b.device)
                                                : a.device < b.device;
}

}  // namespace

std::vector<SerialCandidate> listSerialCandidates(const std::filesystem::path&,
                                                  const std::filesystem::path&) {
    std::vector<SerialCandidate> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return found;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD name_length = 256;
        wchar_t data[64];
        DWORD data_bytes = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_bytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        SerialCandidate candidate;
        candidate.device = utf8Of(std::wstring(data, wcsnlen(data, data_bytes / sizeof(wchar_t))));
        candidate.product = utf8Of(std::wstring(name, name_length));
        candidate.likely_board = isMakerBoardDriver(candidate.product);
        found.push_back(std::move(candidate));
    }
    RegCloseKey(key);
    std::sort(found.begin(), found.end(), byPortNumber);
    return found;
}

}  // namespace keldravost
