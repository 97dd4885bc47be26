#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include "app/process_start.h"

namespace keldravost {

namespace {

std::string utf8Of(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace

std::vector<std::string> startProcess(int argc, char** argv) {
    // The messages are UTF-8 (the units, the names of files); the console shows them so.
    SetConsoleOutputCP(CP_UTF8);
    // argv is in the system's ANSI code page, which cannot hold every file name: the command line
    // is taken again as the UTF-16 Windows keeps it.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int index = 1; index < count; ++index) {
        args.push_back(utf8Of(wide[index]));
    }
    LocalFree(wide);
    return args;
}

}  // namespace keldravost
