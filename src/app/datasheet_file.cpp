#include "app/datasheet_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app/operator_file.h"
#include "calculator/message_text.h"
#include "port/file_system.h"
#include "port/file_without_devices.h"

namespace keldravost {

namespace {

// Every PDF begins so, whatever its version.
constexpr std::string_view kPdfMagic = "%PDF-";

struct Checked {
    DatasheetTarget target;
    std::optional<FileStamp> stamp;  // of the earlier datasheet it replaces
};

std::string keptFileRefusal(const KeptFile& file) {
    return "it is the " + file.what + " " + pathForMessage(file.path) +
           ", which the program reads and keeps, and a datasheet never replaces it; it was left "
           "as it is (choose another name)";
}

Checked check(const std::string& path, const std::vector<KeptFile>& kept) {
    Checked checked;
    std::string& problem = checked.target.problem;
    if (path.empty()) {
        problem = "the datasheet file name is empty (give a name such as coil.pdf)";
        return checked;
    }
    const std::string cannot = "cannot save the datasheet " + pathForMessage(path) + ": ";
    struct stat found {};
    const int error = lookWithoutOpening(path, found);
    if (error == ENOENT) {
        return checked;  // a new file; a link to nothing is refused by the save itself
    }
    if (error == ELOOP) {
        problem = cannot + "it is a symlink that leads round in a loop; nothing was written";
        return checked;
    }
    if (error != 0) {
        problem = cannot + std::strerror(error) + "; nothing was written";
        return checked;
    }
    if (const KeptFile* file = keptFileAt(found.st_dev, found.st_ino, kept)) {
        problem = cannot + keptFileRefusal(*file);
        return checked;
    }
    if (!S_ISREG(found.st_mode) || found.st_size == 0) {
        return checked;  // the save refuses what is not a regular file, with its own words
    }
    const OpenedWithoutDevices file = openWithoutDevices(path, O_RDONLY | O_NONBLOCK);
    std::string begins(kPdfMagic.size(), '\0');
    ssize_t got = -1;
    if (file.accepted()) {
        got = ::pread(file.fd, begins.data(), begins.size(), 0);
        ::close(file.fd);
    }
    if (got < 0) {
        problem = cannot +
                  "it cannot be read to see whether it is a datasheet; it was left as "
                  "it is (choose another name)";
        return checked;
    }
    begins.resize(static_cast<std::size_t>(got));
    if (begins != kPdfMagic) {
        problem = cannot +
                  "it holds something other than a datasheet (a datasheet is a PDF); it was left "
                  "as it is (choose another name, or remove the file)";
        return checked;
    }
    checked.target.replaces_datasheet = true;
    checked.stamp = fileStampOf(file.info);
    return checked;
}

}  // namespace

DatasheetTarget datasheetTarget(const std::string& path, const std::vector<KeptFile>& kept) {
    return check(path, kept).target;
}

std::string saveDatasheetFile(const std::string& path, std::string_view pdf,
                              const std::vector<KeptFile>& kept) {
    const Checked checked = check(path, kept);
    if (!checked.target.problem.empty()) {
        return checked.target.problem;
    }
    // The check above followed the path on its own; the save follows it again, and what it
    // finally replaces may be another file by then (a link swapped meanwhile). So the same
    // questions are asked again of exactly that file, right before the rename.
    const auto may_replace = [&](const FileStamp* there) -> std::string {
        if (there == nullptr) {
            return {};
        }
        if (const KeptFile* file = keptFileAt(there->device, there->inode, kept)) {
            return keptFileRefusal(*file);
        }
        if (there->size != 0 && !(checked.stamp && *checked.stamp == *there)) {
            return "it holds something other than the datasheet or the empty file it held when "
                   "it was checked; it was left as it is (choose another name)";
        }
        return {};
    };
    return saveOperatorFile(path, pdf, "datasheet", checked.stamp ? &*checked.stamp : nullptr,
                            may_replace);
}

}  // namespace keldravost
