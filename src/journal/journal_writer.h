#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "journal/journal_file.h"
#include "journal/journal_progress.h"

namespace keldravost {

// Keeps the wind journal on a thread of its own, so that the stepping thread never waits for
// a disk: it offers the latest progress (a copy of a fixed-size value under a lock it only
// tries), and this thread writes it into the file as a record, with its times, and syncs the
// file at least once a second while anything written is not yet durable, and at once when a
// wind pauses or ends. Progress offered faster than a disk can take it is coalesced: the
// newest counts.
//
// The file is opened when the first wind starts, not before: a program that only calculates,
// or whose operator declines to resume, leaves the journal as it was.
class JournalWriter {
  public:
    using Clock = std::chrono::system_clock;
    // problem is called (on the journal's thread) once, when the journal cannot be kept.
    JournalWriter(std::string path, std::function<void(const std::string&)> problem);
    ~JournalWriter();  // writes and syncs what was offered, then ends the thread

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // From the stepping thread. Never blocks: false when the journal's thread holds the lock
    // this instant, and the caller offers again at its next chance.
    bool offer(const JournalProgress& progress) noexcept;
    // The same, waiting for the lock: only where the machine stands still.
    void offerWaiting(const JournalProgress& progress);

    // Waits until everything offered so far is written and synced; for tests and shut-down.
    void flush();

  private:
    void run();
    void record(const JournalProgress& progress, Clock::time_point now);
    bool openFile();
    // A write or a sync failed: nothing more is written, and the journal forgets its records.
    void giveUp();

    std::string path_;
    std::function<void(const std::string&)> problem_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    JournalProgress offered_;
    bool pending_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    bool sync_now_ = false;  // sync at the next turn of the thread

    // The journal thread's own.
    std::unique_ptr<JournalFile> file_;
    bool failed_ = false;
    std::optional<WindRecord> wind_;  // the wind being recorded
    std::uint32_t wind_number_ = 0;
    std::uint32_t unjournaled_wind_ = 0;  // a wind whose coil does not fit a record
    std::uint32_t pauses_ = 0;            // of the wind being recorded, as far as recorded
    std::uint64_t next_sequence_ = 1;
    std::optional<std::chrono::steady_clock::time_point> sync_due_;

    std::thread thread_;
};

}  // namespace keldravost
