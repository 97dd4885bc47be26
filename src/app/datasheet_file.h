#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/recipe_bar.h"

namespace keldravost {

// A file the program reads or keeps, which no output of it may ever replace.
struct KeptFile {
    std::string path;
    std::string what;  // "coil recipe", "settings file", "wind journal"
};

// The files a datasheet must never replace: the recipe it was made from (when one was given),
// the settings file and the wind journal.
std::vector<KeptFile> filesTheProgramKeeps(const std::string& recipe_path);

// The file of kept that is the file with that device and inode (whatever link or name leads to
// either), if any: what a save asks of exactly the file its rename would replace.
const KeptFile* keptFileAt(std::uint64_t device, std::uint64_t inode,
                           const std::vector<KeptFile>& kept);

// Whether a datasheet may go to path. It never replaces a file of kept (also through a link),
// nor an existing file that holds something other than a datasheet; an empty file, or an
// earlier datasheet (a PDF), it may replace, and replaces_datasheet says which.
DatasheetTarget datasheetTarget(const std::string& path, const std::vector<KeptFile>& kept);

// Checks path as above and saves pdf there through saveOperatorFile; the error, or empty. An
// earlier datasheet changed by another program between the check and the save is left alone.
std::string saveDatasheetFile(const std::string& path, std::string_view pdf,
                              const std::vector<KeptFile>& kept);

}  // namespace keldravost
