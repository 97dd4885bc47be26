/*
 * Gives a test a scratch directory that lives as long as its object, and whole-file helpers for
 * the paths inside it.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace keldravost {

// A folder of its own for each test, removed with everything in it afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        std::filesystem::path folder;
        // False means the directory already exists, so the loop ends only on one made here, which
        // the destructor may delete.
        do {
            folder = std::filesystem::temp_directory_path() /
                     ("keldravost-journal-" + std::to_string(seed()));
        } while (!std::filesystem::create_directory(folder));
        path_ = folder.generic_string();
    }
    // Links inside are removed, never followed.
    ~TempFolder() {
        // With an error code a failed removal doesn't throw, which would end the program from a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A file that cannot be opened reads as empty.
inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes with this statement, so a following readBytes sees the bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace keldravost
