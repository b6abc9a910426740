#include "Reaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// Entries a folder may hold for its removal on the window's thread: the verifier's temporary
// file, or a few, take well under a millisecond; hundreds of thousands take seconds.
constexpr int kFewEntries = 64;

int ProcessNumber() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Never destroyed: its thread may still be taking down a worker while the program ends, and
// a process forked from this one starts a reaper of its own (the thread is not forked).
struct Reaper {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    std::thread::id thread;

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !jobs.empty(); });
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Nothing of the report waits on it: what could not be put away stays.
            }
            job = nullptr;
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }
};

std::mutex processMutex;
Reaper* reaper = nullptr;
int reaperProcess = 0;

// The reaper of this process, its thread started on first use; null when no thread can be.
Reaper* TheReaper() {
    const std::lock_guard lock(processMutex);
    if (reaper == nullptr || reaperProcess != ProcessNumber()) {
        Reaper* made = nullptr;
        try {
            made = new Reaper;
            std::thread thread([made] { made->Run(); });
            made->thread = thread.get_id();
            thread.detach();
        } catch (...) {  // no thread or no memory to be had
            delete made;
            return nullptr;
        }
        reaper = made;
        reaperProcess = ProcessNumber();
    }
    return reaper;
}

// The program's end waits for what is left, briefly: a worker is gone within a second of its
// kill, a folder of many files within seconds.
struct AtEnd {
    ~AtEnd() { FinishReaping(std::chrono::seconds(10)); }
} atEnd;

void RemoveNow(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

void Reap(std::function<void()> job) {
    Reaper* const r = TheReaper();
    if (r != nullptr) {
        try {
            const std::lock_guard lock(r->mutex);
            r->jobs.push_back(std::move(job));  // untouched should it fail
            r->changed.notify_all();
            return;
        } catch (...) {
        }
    }
    job();  // no thread or no memory to be had: here, as before
}

void RemoveFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    std::error_code error;
    int entries = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (++entries > kFewEntries) {
            break;
        }
    }
    if (entries <= kFewEntries) {
        RemoveNow(folder);
        return;
    }
    try {
        Reap([folder] { RemoveNow(folder); });
    } catch (...) {
        RemoveNow(folder);  // no memory for the job's copy of the path
    }
}

bool FinishReaping(std::chrono::milliseconds bound) {
    Reaper* r = nullptr;
    {
        const std::lock_guard lock(processMutex);
        if (reaper == nullptr || reaperProcess != ProcessNumber()) {
            return true;
        }
        r = reaper;
    }
    if (std::this_thread::get_id() == r->thread) {
        return false;
    }
    std::unique_lock lock(r->mutex);
    return r->changed.wait_for(lock, bound, [r] { return r->jobs.empty() && !r->busy; });
}
