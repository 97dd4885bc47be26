#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace keldravost {

// The name of the running system for the window title: the distribution's own pretty name from
// os-release (e.g. "Debian GNU/Linux 12 (bookworm)"), else the kernel's name and release (e.g.
// "Linux 6.1.0-18-amd64"). root is the file system root to look under; tests point it at a
// fixture tree.
std::string systemName(const std::filesystem::path& root = "/");

// Despite its name, the system's name and not a version: what the title shows after "running
// on", systemName() of this computer. The title's routine has always been called this.
std::string getVersion();

// The value of PRETTY_NAME in os-release text (shell-style quoting undone), or empty.
std::string prettyNameFromOsRelease(std::string_view os_release_text);

}  // namespace keldravost
