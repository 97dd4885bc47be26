/*
 * Decides whether a datasheet may be written to a path, and writes it. check() looks at the path,
 * compares it with the files to keep and reads its first bytes. datasheetTarget() returns that
 * verdict alone, while saveDatasheetFile() checks afresh and hands the earlier datasheet's stamp
 * to saveOperatorFile(). An empty problem means no objection from these checks; the save itself
 * may still refuse.
 */
#include "app/datasheet_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app/operator_file.h"
#include "app/settings_store.h"
#include "journal/journal_file.h"
#include "port/file_without_devices.h"

namespace keldravost {

namespace {

// Every PDF begins so, whatever its version.
constexpr std::string_view kPdfMagic = "%PDF-";

struct Checked {
    DatasheetTarget target;
    std::optional<FileStamp> stamp;  // of the earlier datasheet it replaces
};

Checked check(const std::string& path, const std::vector<KeptFile>& kept) {
    Checked checked;
    std::string& problem = checked.target.problem;
    if (path.empty()) {
        problem = "the datasheet file name is empty (give a name such as coil.pdf)";
        return checked;
    }
    const std::string cannot = "cannot save the datasheet " + path + ": ";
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
    // Compares device and inode, not names, so a kept file is recognised through a symlink, a hard
    // link or another spelling of its path. A kept file that cannot be looked up is passed over.
    for (const KeptFile& file : kept) {
        struct stat other {};
        if (!file.path.empty() && lookWithoutOpening(file.path, other) == 0 &&
            other.st_dev == found.st_dev && other.st_ino == found.st_ino) {
            problem = cannot + "it is the " + file.what + " " + file.path +
                      ", which the program reads and keeps, and a datasheet never replaces it; "
                      "it was left as it is (choose another name)";
            return checked;
        }
    }
    if (!S_ISREG(found.st_mode) || found.st_size == 0) {
        return checked;  // the save refuses what is not a regular file, with its own words
    }
    // The path may have changed since it was looked at; with O_NONBLOCK, opening a pipe put there
    // for reading does not wait for a writer.
    const OpenedWithoutDevices file = openWithoutDevices(path, O_RDONLY | O_NONBLOCK);
    std::string begins(kPdfMagic.size(), '\0');
    // Stays -1 when the file was not accepted, so a refused open and a failed read share the
    // message below.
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
    // Cut to what was read: a file of three bytes leaves three, which cannot equal the five of the
    // PDF mark.
    begins.resize(static_cast<std::size_t>(got));
    if (begins != kPdfMagic) {
        problem = cannot +
                  "it holds something other than a datasheet (a datasheet is a PDF); it was left "
                  "as it is (choose another name, or remove the file)";
        return checked;
    }
    checked.target.replaces_datasheet = true;
    // Set only here, together with replaces_datasheet; the other returns leave it empty.
    checked.stamp = fileStampOf(file.info);
    return checked;
}

}  // namespace

std::vector<KeptFile> filesTheProgramKeeps(const std::string& recipe_path) {
    std::vector<KeptFile> kept{{settingsFilePath(), "settings file"},
                               {windJournalPath(), "wind journal"}};
    if (!recipe_path.empty()) {
        kept.push_back({recipe_path, "coil recipe"});
    }
    return kept;
}

DatasheetTarget datasheetTarget(const std::string& path, const std::vector<KeptFile>& kept) {
    return check(path, kept).target;
}

std::string saveDatasheetFile(const std::string& path, std::string_view pdf,
                              const std::vector<KeptFile>& kept) {
    const Checked checked = check(path, kept);
    if (!checked.target.problem.empty()) {
        return checked.target.problem;
    }
    // A null stamp tells the save that no earlier datasheet was found here.
    return saveOperatorFile(path, pdf, "datasheet", checked.stamp ? &*checked.stamp : nullptr);
}

}  // namespace keldravost
