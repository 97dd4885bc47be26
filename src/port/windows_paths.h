#pragma once

#include <sys/stat.h>

#include <string>

namespace keldravost {

// Windows only: the operator's file names as the system takes them, and what a file is.

// A UTF-8 path as UTF-16, with '/' turned into '\\' (both separate folders on Windows).
std::wstring widePath(const std::string& path);
// The errno that stands for a Windows error, so that messages read as on Linux.
int errnoOfWindowsError(unsigned long error);
// A name that opens a device wherever it stands in a path (CON, NUL, COM1, LPT1, ... with any
// extension): never to be opened as an operator's file.
bool isDeviceName(const std::string& path);
// What the handle is: regular file or folder, size, volume and file index (st_dev, st_ino).
int lookAtHandle(void* handle, struct stat& info);
// What path names, a reparse point (a link) not followed: 0 and info, or the errno. A reparse
// point reads as is_link.
int lookAtPath(const std::string& path, struct stat& info, bool& is_link);

}  // namespace keldravost
