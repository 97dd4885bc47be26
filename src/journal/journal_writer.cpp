/*
 * Turns offered progress into journal records on a thread of the writer's own. The offering calls
 * and flush() share one slot and a few flags with run() under mutex_; run() copies the slot,
 * releases the lock for the disk work, and has record() bring the wind's record up to date and
 * write it. The file, that record and the sync deadline are used by the journal thread without the
 * lock. After a failed open, write or sync, failed_ stops further writing while run() goes on
 * answering flush() and the destructor.
 */
#include "journal/journal_writer.h"

#include <unistd.h>

#include <utility>

namespace keldravost {

namespace {

// A sync makes the disk write, so it is not done for every revolution; what the disk has not
// yet taken is lost only with the power, and then at most this much of it.
constexpr std::chrono::milliseconds kSyncWithin{1000};

std::int64_t unixMilliseconds(JournalWriter::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string text(const FixedText& fixed) {
    return std::string(fixed.view());
}

// An end time of 0 marks a pause still open; with none open this does nothing. The end is never
// put before the start, so a clock set back cannot shrink paused_ms: start 5000 and now 4000 give
// end 5000 and add 0.
void closeOpenPause(WindRecord& record, std::int64_t now_ms) {
    if (!record.pauses.empty() && record.pauses.back().end_unix_ms == 0) {
        WindPause& pause = record.pauses.back();
        pause.end_unix_ms = std::max(now_ms, pause.start_unix_ms);
        record.paused_ms += pause.end_unix_ms - pause.start_unix_ms;
    }
}

// Closing the previous pause first keeps the last one in the list the only one that can be open.
// When the list is full the oldest drops out, but pause_count and paused_ms still include it.
void openPause(WindRecord& record, std::int64_t start_ms, std::int32_t at_turn, PauseCause cause) {
    closeOpenPause(record, start_ms);
    if (record.pauses.size() == kRecordPauses) {
        record.pauses.erase(record.pauses.begin());
    }
    record.pauses.push_back(WindPause{start_ms, 0, at_turn, cause});
    ++record.pause_count;
}

}  // namespace

bool FixedText::assign(std::string_view value) {
    if (value.size() > bytes.size()) {
        size = 0;
        return false;
    }
    // Bytes of a longer earlier text may remain behind the new one; size keeps them out of view().
    std::copy(value.begin(), value.end(), bytes.begin());
    size = static_cast<std::uint8_t>(value.size());
    return true;
}

JournalWriter::JournalWriter(std::string path, std::function<void(const std::string&)> problem)
    : path_(std::move(path)), problem_(std::move(problem)) {
    // Started in the body, when the members run() uses are already constructed.
    thread_ = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter() {
    {
        // Set under the lock, so the flag cannot slip in between run()'s check of it and its going
        // to sleep, which would lose the wake-up and hang the join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool JournalWriter::offer(const JournalProgress& progress) noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    offered_ = progress;
    pending_ = true;
    // Released before the notify, so the woken thread does not run straight into a held mutex.
    lock.unlock();
    wake_.notify_one();
    return true;
}

void JournalWriter::offerWaiting(const JournalProgress& progress) {
    {
        std::lock_guard lock(mutex_);
        offered_ = progress;
        pending_ = true;
    }
    wake_.notify_one();
}

void JournalWriter::flush() {
    std::unique_lock lock(mutex_);
    sync_now_ = true;
    wake_.notify_all();
    // The three flags follow an offer through its stages: not yet taken, being written, not yet
    // synced. run() clears them after a disk failure too, so this does not hang then.
    idle_.wait(lock, [this] { return !pending_ && !busy_ && !sync_now_; });
}

void JournalWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] { return pending_ || stopping_ || sync_now_; };
        if (sync_due_) {
            wake_.wait_until(lock, *sync_due_, ready);
        } else {
            wake_.wait(lock, ready);
        }
        if (pending_) {
            // A copy, so that new progress can be offered into the slot while this one is being
            // written.
            const JournalProgress progress = offered_;
            pending_ = false;
            busy_ = true;
            lock.unlock();
            record(progress, Clock::now());
            lock.lock();
            busy_ = false;
        }
        // Decided after record(), so that the sync it asks for on a pause or an end happens in
        // this same pass.
        const bool sync =
            sync_now_ || stopping_ || (sync_due_ && std::chrono::steady_clock::now() >= *sync_due_);
        if (sync) {
            lock.unlock();
            if (file_ && !failed_ && !file_->sync()) {
                giveUp();
            }
            sync_due_.reset();
            lock.lock();
            sync_now_ = false;
        }
        idle_.notify_all();
        // Progress offered while the lock was released gets another pass; stopping_ is still set
        // then, so that pass neither sleeps nor skips its sync.
        if (stopping_ && !pending_) {
            return;
        }
    }
}

void JournalWriter::giveUp() {
    failed_ = true;
    // Read in a statement of its own: the operands of + may be evaluated in either order, and
    // forgetRecords() must not run first.
    const std::string error = file_->error();
    problem_(error + "; " + file_->forgetRecords());
}

bool JournalWriter::openFile() {
    JournalFile::OpenResult opened = JournalFile::open(path_);
    if (!opened.file) {
        failed_ = true;
        problem_(opened.problem);
        return false;
    }
    file_ = std::move(opened.file);
    if (file_->found()) {
        // Numbering goes on from the record found: after 7 comes 8.
        next_sequence_ = file_->found()->sequence + 1;
    }
    return true;
}

void JournalWriter::record(const JournalProgress& progress, Clock::time_point now) {
    if (failed_ || (!file_ && !openFile())) {
        return;
    }
    if (!progress.coil.fits) {
        // This wind only: the next coil may well fit.
        if (unjournaled_wind_ != progress.wind_number) {
            unjournaled_wind_ = progress.wind_number;
            problem_("an entry is longer than the wind journal keeps (" +
                     std::to_string(kRecordTextBytes) + " characters); this wind is not journaled");
        }
        return;
    }
    const std::int64_t now_ms = unixMilliseconds(now);
    if (!wind_ || progress.wind_number != wind_number_) {
        wind_number_ = progress.wind_number;
        pauses_ = 0;
        const std::optional<WindRecord>& found = file_->found();
        // Only the first wind this writer records can continue the one found in the file; a later
        // wind gets a fresh record.
        if (progress.continues_journal && !wind_ && found && unfinished(found->stage)) {
            // The same wind goes on: its log is kept, and the time the program was away (from
            // its last record) is a pause of its own, until winding starts again.
            wind_ = *found;
            wind_->ended_unix_ms = 0;
            // If the wind was cut off while paused, that pause is closed here at the last record's
            // time: paused from 6000 and written at 9000, it counts 3000 ms and the interruption
            // starts at 9000.
            openPause(*wind_, found->written_unix_ms, found->REVCOUNT, PauseCause::Interruption);
        } else {
            wind_ = WindRecord{};
            // The process id keeps apart two programs that start a wind in the same clock tick.
            wind_->wind_id = static_cast<std::uint64_t>(now.time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 40);
            wind_->started_unix_ms = now_ms;
            wind_->carriage_home_known = true;
            wind_->carriage_home_phase = progress.home_phase;
            wind_->carriage_first_way = progress.first_way;
        }
    }
    WindRecord& r = *wind_;
    r.REVCOUNT = progress.REVCOUNT;
    r.SLIDECOUNT = progress.SLIDECOUNT;
    r.CARRIAGE_LOOPSTEP = progress.CARRIAGE_LOOPSTEP;
    r.direction = progress.direction;
    r.motor_mode = progress.motor_mode;
    const JournalCoil& coil = progress.coil;
    r.coil_name = text(coil.name);
    for (const EntryField& field : kEntryFields) {
        r.entries[field.entry] = text(coil.entries[entryIndex(field.entry)]);
    }
    r.targets = coil.targets;
    r.turns_per_layer = coil.turns_per_layer;
    r.layers = coil.layers;

    // Pauses since the last record ("P", or a stop of the machine's inputs), those begun and
    // ended in between too.
    while (pauses_ < progress.pauses) {
        // With 1 pause recorded and 3 reported, pauses 2 and 3 are read from slots 1 and 2 (modulo
        // kRecordPauses). Both start at now_ms, so pause 2 gets length 0 and pause 3 stays open
        // only if the wind is still paused.
        const JournalProgress::PauseNote& pause = progress.pause_notes[pauses_ % kRecordPauses];
        openPause(r, now_ms, pause.at_turn, pause.cause);
        ++pauses_;
    }
    r.turn_sensor_fitted = progress.turn_sensor_fitted;
    r.wire_switch_fitted = progress.wire_switch_fitted;
    r.emergency_stop_fitted = progress.emergency_stop_fitted;
    r.sensed = progress.sensed;
    if (progress.stage != WindStage::Paused) {
        closeOpenPause(r, now_ms);
    }
    if ((progress.stage == WindStage::Finished || progress.stage == WindStage::Ended) &&
        r.ended_unix_ms == 0) {
        r.ended_unix_ms = now_ms;
    }
    r.stage = progress.stage;
    r.sequence = next_sequence_++;
    r.written_unix_ms = now_ms;
    if (!file_->write(r)) {
        giveUp();
        return;
    }
    if (r.stage != WindStage::Winding) {
        // A pause or an end may be the last record for hours: durable at once.
        std::lock_guard lock(mutex_);
        sync_now_ = true;
    } else if (!sync_due_) {
        // The first unsynced write sets the deadline and later ones leave it: writes at 0, 400 and
        // 900 ms are synced together at about 1000, however steadily records come.
        sync_due_ = std::chrono::steady_clock::now() + kSyncWithin;
    }
}

}  // namespace keldravost
