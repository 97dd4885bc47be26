/*
 * Finds, reads, opens and writes the two-slot file that lets an interrupted wind be taken up
 * again. readJournal takes a brief look under a shared lock, while JournalFile::open takes the
 * exclusive lock and keeps it for the object's life. Both go through readSlots, which judges
 * whether the file is a journal and picks the record with the highest sequence. After open,
 * write() fills the slot in use and sync() makes it durable and switches slots. Failures come back
 * as message text, in problem or error(), and when write() or sync() has failed, forgetRecords()
 * is the last step.
 */
#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port/file_in_folder.h"
#include "port/file_system.h"
#include "port/file_without_devices.h"

namespace keldravost {

namespace {

constexpr const char* kFolderName = "KELDRAVOST";
constexpr const char* kFileName = "wind.journal";

std::string systemError(int error_number) {
    return std::strerror(error_number);
}

// Creates each missing folder of path's parent, private to the user as XDG asks.
bool makeParentFolders(const std::string& path, std::string& problem) {
    // The search starts at 1 to skip the root's slash, and the last name is never made because no
    // slash follows it: "/a/b/wind.journal" makes "/a", then "/a/b".
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        // EEXIST is the usual answer, since most of the parents are there already.
        if (makePrivateFolder(folder) != 0 && errno != EEXIST) {
            problem =
                "cannot make the folder " + folder + " for the wind journal: " + systemError(errno);
            return false;
        }
    }
    return true;
}

std::string notRegular(const std::string& path) {
    return path +
           " is not a regular file, so the program neither reads it nor keeps its wind journal "
           "there (move it away to have winds journaled)";
}

std::string notJournal(const std::string& path) {
    return path +
           " is not a wind journal of this program; it is left as it is and winds are not "
           "journaled (move it away to have them journaled)";
}

// What both slots together say. latest_slot stays -1 while no slot has yielded a whole record, and
// latest means nothing when ours is false.
struct Slots {
    std::optional<WindRecord> latest;
    int latest_slot = -1;
    bool ours = true;  // every slot blank or beginning as a record does
};

// Reads both slots in turn. With sequence 7 in slot 0 and 8 in slot 1, latest is 8 and latest_slot
// is 1; if slot 1 is torn, 7 is taken instead.
Slots readSlots(int fd) {
    Slots slots;
    std::array<std::uint8_t, kJournalSlotBytes> bytes{};
    for (int slot = 0; slot < 2; ++slot) {
        const std::int64_t got = readAt(fd, bytes.data(), bytes.size(), slot * kJournalSlotBytes);
        // A short read counts like a failed one: both slots must be there in full.
        if (got != static_cast<std::int64_t>(bytes.size())) {
            slots.ours = false;
            return slots;
        }
        // A slot not yet written reads as zeros, because the file is stretched to its full size
        // before its first record.
        const bool blank =
            std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        if (blank) {
            continue;
        }
        // Bytes that do not begin as a record mean the file belongs to something else, and one
        // such slot condemns the whole file.
        if (!looksLikeWindRecord(bytes)) {
            slots.ours = false;
            return slots;
        }
        // A slot that begins as a record but does not decode is passed over without a complaint,
        // so the other slot can still serve.
        if (auto record = decodeWindRecord(bytes)) {
            if (!slots.latest || record->sequence > slots.latest->sequence) {
                slots.latest = std::move(record);
                slots.latest_slot = slot;
            }
        }
    }
    return slots;
}

}  // namespace

// The empty result is turned into a message about HOME by JournalFile::open.
std::string windJournalPath() {
    const std::string base = userStateFolder();
    if (base.empty()) {
        return {};
    }
    return base + "/" + kFolderName + "/" + kFileName;
}

JournalContents readJournal(const std::string& path) {
    JournalContents contents;
    // Symlinks are followed, as people keep such files as links; what they reach decides, looked
    // at without opening it, so that a device or FIFO is never opened.
    const OpenedWithoutDevices file = openWithoutDevices(path, O_RDONLY | kOpenNeverWaits);
    if (file.error == ENOENT) {
        return contents;
    }
    if (file.error != 0) {
        contents.problem = "cannot read the wind journal " + path + ": " + systemError(file.error);
        return contents;
    }
    if (!file.accepted()) {
        contents.problem = notRegular(path);
        return contents;
    }
    const int fd = file.fd;
    const struct stat& info = file.info;
    if (info.st_size != static_cast<off_t>(kJournalFileBytes)) {
        ::close(fd);
        // A file the program created but a power cut caught before its first record.
        if (info.st_size != 0) {
            contents.problem = notJournal(path);
        }
        return contents;
    }
    // A writer's exclusive lock makes this fail at once with EWOULDBLOCK. The slots are read all
    // the same, so in_use and latest can both be set.
    if (lockFile(fd, FileLock::Shared) != 0 && errno == EWOULDBLOCK) {
        contents.in_use = true;
    }
    Slots slots = readSlots(fd);
    ::close(fd);
    if (!slots.ours) {
        contents.problem = notJournal(path);
        return contents;
    }
    contents.latest = std::move(slots.latest);
    return contents;
}

JournalFile::OpenResult JournalFile::open(const std::string& path) {
    OpenResult result;
    if (path.empty()) {
        result.problem = "there is no home folder to keep the wind journal in (set HOME)";
        return result;
    }
    if (!makeParentFolders(path, result.problem)) {
        return result;
    }
    int fd = -1;
    bool created = false;
    struct stat info {};
    // Only a name that does not exist at all gets here; a link leading nowhere is a name, and ends
    // in the ENOENT case below.
    if (lookAtName(path, info) == ENOENT) {
        // Nothing there at all: create it, and only it (O_EXCL never follows a symlink that
        // appeared meanwhile).
        fd = createNewFile(path, true, 0644);
        created = fd >= 0;
        if (fd < 0) {
            result.problem = "cannot open the wind journal " + path + ": " + systemError(errno);
            return result;
        }
        if (lookAtOpenFile(fd, info) != 0) {
            ::close(fd);
            result.problem = "cannot open the wind journal " + path + ": " + systemError(errno);
            return result;
        }
    } else {
        const OpenedWithoutDevices existing = openWithoutDevices(path, O_RDWR | kOpenNeverWaits);
        if (existing.error == ENOENT) {
            result.problem = path +
                             " is a symbolic link to nothing; the program does not create its "
                             "wind journal through it";
            return result;
        }
        if (existing.error != 0) {
            result.problem =
                "cannot open the wind journal " + path + ": " + systemError(existing.error);
            return result;
        }
        if (!existing.accepted()) {
            result.problem = notRegular(path);
            return result;
        }
        fd = existing.fd;
        info = existing.info;
    }
    // From here the object owns fd, so each early return below closes it through the destructor.
    // result.file is set only at the very end.
    std::unique_ptr<JournalFile> file(new JournalFile(path, fd));
    file->device_ = info.st_dev;
    file->inode_ = info.st_ino;
    // Before the lock: a file of another size is not a journal whoever holds it (the port's
    // register file, say, locked by this very program), and must not be called one in use.
    if (info.st_size != 0 && info.st_size != static_cast<off_t>(kJournalFileBytes)) {
        result.problem = notJournal(path);
        return result;
    }
    // Taken before the slots are read, so that no other program holding this lock can change them
    // between the reading and the choice of slot_.
    if (lockFile(fd, FileLock::Exclusive) != 0) {
        result.problem = errno == EWOULDBLOCK
                             ? "the wind journal " + path +
                                   " is in use by another program that is winding; this wind is "
                                   "not journaled"
                             : "cannot lock the wind journal " + path + ": " + systemError(errno);
        return result;
    }
    // Either just created or left empty by an earlier run. Stretching it gives two blank slots, so
    // found_ stays empty and writing starts in slot 0.
    if (info.st_size == 0) {
        if (cutFile(fd, kJournalFileBytes) != 0) {
            result.problem = "cannot make the wind journal " + path + ": " + systemError(errno);
            return result;
        }
    } else if (info.st_size != static_cast<off_t>(kJournalFileBytes)) {
        result.problem = notJournal(path);
        return result;
    } else {
        Slots slots = readSlots(fd);
        if (!slots.ours) {
            result.problem = notJournal(path);
            return result;
        }
        // latest_slot 0 makes slot 1 the first to be written; 1, or -1 when no record was found,
        // makes it slot 0.
        file->found_ = std::move(slots.latest);
        // Never write first over the newest whole record.
        file->slot_ = slots.latest_slot == 0 ? 1 : 0;
    }
    if (created) {
        // The new name must survive a power cut as well as what is written into it.
        const std::string folder = path.substr(0, path.rfind('/'));
        syncFolder(folder);
    }
    result.file = std::move(file);
    return result;
}

JournalFile::~JournalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Until sync() succeeds, each call overwrites the same slot, so only the newest record since the
// last sync is kept there. A record that does not fit is refused before the file is touched.
bool JournalFile::write(const WindRecord& record) {
    std::array<std::uint8_t, kRecordBytes> bytes{};
    if (!encodeWindRecord(record, bytes)) {
        error_ = "an entry or the coil's name is longer than the journal keeps (" +
                 std::to_string(kRecordTextBytes) + " characters)";
        return false;
    }
    // Slot 0 begins at byte 0, slot 1 at byte 4096.
    const std::int64_t at =
        static_cast<std::int64_t>(slot_) * static_cast<std::int64_t>(kJournalSlotBytes);
    const std::int64_t put = writeAt(fd_, bytes.data(), bytes.size(), at);
    // A partial write sets no errno, hence its own wording below.
    if (put != static_cast<std::int64_t>(bytes.size())) {
        error_ = "cannot write the wind journal " + path_ + ": " +
                 (put < 0 ? systemError(errno) : std::string("the disk took only part of it"));
        return false;
    }
    written_since_sync_ = true;
    return true;
}

// With nothing written since the last sync it must not switch slots, or the next write would land
// on the newest durable record.
bool JournalFile::sync() {
    if (!written_since_sync_) {
        return true;
    }
    if (syncFileData(fd_) != 0) {
        error_ = "cannot sync the wind journal " + path_ + ": " + systemError(errno);
        return false;
    }
    // Reached only once the data is durable. After a failure slot_ stays put, so the other slot's
    // synced record remains untouched.
    written_since_sync_ = false;
    slot_ = 1 - slot_;
    return true;
}

// Tries clearing, then removal, and falls back on telling the operator what to do.
std::string JournalFile::forgetRecords() {
    written_since_sync_ = false;
    // Freed space reads back as zeros, which readSlots takes for blank slots. The sync counts as
    // part of the clearing, since without it a power cut could bring the old records back.
    if (freeFileSpace(fd_, kJournalFileBytes) == 0 && syncFileData(fd_) == 0) {
        return "its records were cleared, so that no wind is offered for resuming from it";
    }
    // Only the file this journal opened: a link is never removed, nor what took its place.
    struct stat opened {};
    // Device and inode together identify the file that open() accepted, whatever path_ names by
    // now.
    opened.st_dev = device_;
    opened.st_ino = inode_;
    if (removeIfStill(path_, opened)) {
        return "it was removed, so that no wind is offered for resuming from it";
    }
    return "it could be neither cleared nor removed: it may offer this wind for resuming at an "
           "earlier turn; decline, and end it with \"T\" if it is offered";
}

}  // namespace keldravost
