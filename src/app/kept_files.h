#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace keldravost
