/*
 * Ties a folder on disk to the life of an object, and adds helpers that read and write whole files
 * as raw bytes. Copying is deleted because two owners would remove the same folder.
 */
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace keldravost {

// A folder of its own for each test, removed with everything in it afterwards.
class TempFolder {
  public:
    TempFolder() {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/keldravost-journal-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempFolder() { removeAll(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    static void removeAll(const std::string& path) {
        struct stat info {};
        // lstat does not follow links, so a symbolic link is itself unlinked and its target stays
        // untouched.
        if (::lstat(path.c_str(), &info) != 0) {
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            if (DIR* dir = ::opendir(path.c_str())) {
                while (dirent* entry = ::readdir(dir)) {
                    const std::string name = entry->d_name;
                    // Following these two would recurse into the folder itself and its parent.
                    if (name != "." && name != "..") {
                        removeAll(path + "/" + name);
                    }
                }
                ::closedir(dir);
            }
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }

    std::string path_;
};

// A file that cannot be opened reads as empty.
inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes can be read back at
    // once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace keldravost
