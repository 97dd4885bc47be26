/*
 * Builds the list of protected paths and compares files by identity instead of by path text,
 * looking each path up again on every call.
 */
#include "app/kept_files.h"

#include <sys/stat.h>

#include "app/settings_store.h"
#include "journal/journal_file.h"
#include "port/file_without_devices.h"

namespace keldravost {

const KeptFile* keptFileAt(std::uint64_t device, std::uint64_t inode,
                           const std::vector<KeptFile>& kept) {
    for (const KeptFile& file : kept) {
        struct stat other {};
        // An empty path, or one that cannot be looked up, matches nothing and the search goes on.
        // Inode numbers repeat across file systems, so the device must match too.
        if (!file.path.empty() && lookWithoutOpening(file.path, other) == 0 &&
            other.st_dev == device && other.st_ino == inode) {
            return &file;
        }
    }
    return nullptr;
}

std::vector<KeptFile> filesTheProgramKeeps(const std::string& recipe_path) {
    std::vector<KeptFile> kept{{settingsFilePath(), "settings file"},
                               {windJournalPath(), "wind journal"}};
    if (!recipe_path.empty()) {
        kept.push_back({recipe_path, "coil recipe"});
    }
    return kept;
}

}  // namespace keldravost
