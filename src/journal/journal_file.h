#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "journal/wind_record.h"

namespace keldravost {

// The wind journal on disk: one file of two fixed slots, each holding one record. Records go
// into one slot until the file is synced, then into the other, so the slot not being written
// always holds the last synced record: a power cut can tear only the slot in use, whose
// checksum then fails, and the other one is read instead. A crash of the program loses nothing
// that was written, since what was written is the system's, not the program's.
inline constexpr std::size_t kJournalSlotBytes = 4096;
inline constexpr std::size_t kJournalFileBytes = 2 * kJournalSlotBytes;

// $XDG_STATE_HOME/KELDRAVOST/wind.journal, or ~/.local/state/KELDRAVOST/wind.journal when that
// is unset or not an absolute path. Empty when there is no home folder to put it in.
std::string windJournalPath();

struct JournalContents {
    std::optional<WindRecord> latest;  // the newest whole record
    // Why the file cannot serve as a journal, naming it; the file is left exactly as found.
    std::string problem;
    // Another program holds the journal: a wind is running there right now.
    bool in_use = false;
};

// Reads the journal without changing it and without anything that could block: a path that is
// not a regular file (a FIFO, a device, a folder) is refused unopened. An absent file is an
// empty journal.
JournalContents readJournal(const std::string& path);

// The journal opened for writing by the one program that winds: locked for as long as it is
// open, so that a second program neither writes into it nor offers its wind for resuming.
class JournalFile {
  public:
    struct OpenResult {
        std::unique_ptr<JournalFile> file;  // set when problem is empty
        std::string problem;
    };
    // Creates the folder and the file when absent. Refuses, leaving it as found, a path that is
    // not a regular file, a file that is not a journal, and a journal another program holds.
    static OpenResult open(const std::string& path);

    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // The newest whole record the file held when opened.
    const std::optional<WindRecord>& found() const { return found_; }

    // Writes the record into the slot in use. False when the system refused (error() says why).
    bool write(const WindRecord& record);
    // Makes what was written durable, then moves on to the other slot.
    bool sync();
    // After a write or sync failed (a full disk): the journal no longer follows the wind, and its
    // last whole record, of a wind that went on or even finished since, must never be offered
    // for resuming. Frees both slots in place (which takes no space, and keeps a link that
    // leads to the file); where the file system cannot, removes the file (an unlink takes no
    // space either). Returns what became of it, for the message.
    std::string forgetRecords();

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    JournalFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    // Which file it is, for the one removal forgetRecords may make.
    dev_t device_ = 0;
    ino_t inode_ = 0;

    std::string path_;
    int fd_ = -1;
    int slot_ = 0;
    bool written_since_sync_ = false;
    std::optional<WindRecord> found_;
    std::string error_;
};

}  // namespace keldravost
