// A recovery backend for the window's tests: answers from tables, records what it was asked,
// and can hold an operation at a gate until the test lets it go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/recovery_backend.h"

namespace salvadex::test {

// Closed until opened; waits end early when the given stop flag turns true.
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot miss it between its check and its
    // sleep. Nothing closes the gate again: later waits return at once.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Turning the stop flag true notifies nobody, so the wait wakes every 5 ms to look at it.
    // Without a flag only open() ends the wait, and a test that holds a gate must open it before
    // joining the waiting thread.
    void wait(const std::atomic<bool>* stop = nullptr) {
        std::unique_lock lock(m_);
        while (!open_ && !(stop && *stop)) cv_.wait_for(lock, std::chrono::milliseconds(5));
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The answer and holding fields that are not atomic are read without a lock, so a test sets them
// before the window can start the operation that uses them. Records made during calls go into
// private vectors under m_ and are read through the copying accessors.
class FakeRecoveryBackend : public RecoveryBackend {
public:
    // Answers.
    std::vector<BackupFolderInfo> folders;
    std::string folders_error;
    // A pair that is not in the table makes list_folder fail, so an empty folder needs an entry
    // with an empty vector.
    std::map<std::pair<std::string, std::string>, std::vector<FolderEntry>> listings;  // (backup, folder)
    std::map<std::string, std::vector<VersionInfo>> version_table;
    // Each inner vector is handed over in one deliver call, in this order.
    std::vector<std::vector<SearchHit>> search_batches;
    RecoveryReport report{true, "Recupero completato: 1 elementi recuperati, 0 già presenti, 0 salvati con un nuovo nome"};
    std::string copy_error;
    std::string copy_path = "/tmp/salvadex-copia/a.txt";
    bool opens = true;

    // Holding: list_backups and recover wait at their gate while held; the search waits after
    // each batch until the test has allowed the next one (or it is stopped).
    bool hold_list_backups = false;
    bool hold_recover = false;
    Gate list_backups_gate;
    Gate recover_gate;
    // The default is in effect no limit. With 0 the search waits before its first batch; with 1 it
    // delivers one and waits before the second.
    std::atomic<int> batches_allowed{1 << 30};

    // What happened.
    std::atomic<int> list_backups_calls{0};
    std::atomic<bool> list_backups_returned{false};
    std::atomic<int> batches_delivered{0};
    std::atomic<bool> search_running{false};
    std::atomic<bool> search_saw_stop{false};
    std::atomic<bool> recover_saw_stop{false};
    std::atomic<bool> recover_returned{false};
    // Overwritten at each open_with_system call, so it names the thread of the latest one.
    std::thread::id opened_on;

    // Copies of what the worker threads recorded.
    std::vector<std::pair<std::string, std::string>> listed() { return locked(listed_); }
    std::vector<RecoveryRequest> recoveries() { return locked(recoveries_); }
    std::vector<std::string> opened() { return locked(opened_); }
    std::vector<std::pair<std::string, std::string>> copies() { return locked(copies_); }

    std::string list_backups(std::vector<BackupFolderInfo>& out) override {
        ++list_backups_calls;
        if (hold_list_backups) list_backups_gate.wait();
        // The folders are handed over even when folders_error is set, so a test can combine a
        // partial list with an error.
        out = folders;
        list_backups_returned = true;
        return folders_error;
    }

    // Recorded before the lookup, so requests that fail are listed too. The lock covers only the
    // recording; on failure out is left as it was.
    std::string list_folder(const std::string& backup, const std::string& folder_path,
                            std::vector<FolderEntry>& out) override {
        {
            std::lock_guard lock(m_);
            listed_.emplace_back(backup, folder_path);
        }
        const auto it = listings.find({backup, folder_path});
        if (it == listings.end()) return "Cartella non trovata: " + folder_path;
        out = it->second;
        return {};
    }

    // The query is ignored: the batches are the same for any text. batches_delivered is not reset
    // here, so a second search counts on from the first against batches_allowed.
    std::string search(const std::string&, const std::atomic<bool>& stop, const SearchBatch& deliver) override {
        search_running = true;
        for (const auto& batch : search_batches) {
            while (batches_delivered >= batches_allowed && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Checked again after the wait, which a stop also ends; without this a stopped search
            // would still deliver one more batch.
            if (stop) break;
            deliver(batch);
            ++batches_delivered;
        }
        // Stored before search_running turns false, so a test that waits for the search to end can
        // then rely on this value.
        search_saw_stop = stop.load();
        search_running = false;
        return {};
    }

    std::string versions(const std::string& path, std::vector<VersionInfo>& out) override {
        const auto it = version_table.find(path);
        if (it == version_table.end()) return "Nessuna cartella di backup contiene " + path;
        out = it->second;
        return {};
    }

    RecoveryReport recover(const RecoveryRequest& request, const std::atomic<bool>& stop,
                           const Progress& progress) override {
        {
            std::lock_guard lock(m_);
            recoveries_.push_back(request);
        }
        progress(0.5, "Recupero: " + request.path);
        if (hold_recover) recover_gate.wait(&stop);  // a stop ends the wait, as between items
        recover_saw_stop = stop.load();
        progress(1.0, "");
        // Copied before recover_returned is set, so a test that waits for that flag may change
        // report afterwards without altering this answer.
        RecoveryReport answer = report;
        recover_returned = true;
        return answer;
    }

    // The request is recorded even when copy_error makes it fail; copy is then left untouched.
    std::string copy_for_opening(const std::string& path, const std::string& folder, std::string& copy) override {
        {
            std::lock_guard lock(m_);
            copies_.emplace_back(path, folder);
        }
        if (!copy_error.empty()) return copy_error;
        copy = copy_path;
        return {};
    }

    bool open_with_system(const std::string& copy) override {
        std::lock_guard lock(m_);
        opened_on = std::this_thread::get_id();
        opened_.push_back(copy);
        return opens;
    }

private:
    template <class T>
    T locked(const T& field) {
        // The returned copy is made before the guard is released, so a worker cannot append to the
        // vector meanwhile.
        std::lock_guard lock(m_);
        return field;
    }

    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> listed_;
    std::vector<RecoveryRequest> recoveries_;
    std::vector<std::string> opened_;
    std::vector<std::pair<std::string, std::string>> copies_;
};

}  // namespace salvadex::test
