// WorkerProcess played from the fuzz input instead of a started process, for the fuzz target
// only: what the worker writes, when, and how it ends come from a Script (FuzzWorkers.h), and
// the monotonic clock is this file's own.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Error.h"
#include "FuzzWorkers.h"
#include "ReportRecord.h"
#include "RunMessages.h"
#include "WorkerProcess.h"

namespace fuzz {

namespace {

constexpr Nanos kNever = INT64_MAX;
// What the real implementations keep of a worker's standard error.
constexpr std::size_t kErrorOutputBound = 64 * 1024;

Nanos RealMonotonic() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return Nanos{ts.tv_sec} * 1000 * 1000 * 1000 + ts.tv_nsec;
}

// Starts where the real clock stood, so that its readings look like the system's.
std::atomic<Nanos> virtualNow{RealMonotonic()};
std::atomic<Nanos> tickNs{0};

}  // namespace

Nanos Now() {
    return virtualNow.load();
}

void AdvanceTo(Nanos time) {
    Nanos now = virtualNow.load();
    while (time > now && !virtualNow.compare_exchange_weak(now, time)) {
    }
}

void SetTick(Nanos tick) {
    tickNs = tick;
}

Stage& TheStage() {
    static Stage stage;
    return stage;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz

// steady_clock::now() reads the monotonic clock through this; every other clock is the
// system's.
extern "C" int clock_gettime(clockid_t clock, timespec* ts) noexcept {
    if (clock != CLOCK_MONOTONIC) {
        return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
    }
    const fuzz::Nanos now = fuzz::virtualNow.fetch_add(fuzz::tickNs.load());
    ts->tv_sec = now / 1000000000;
    ts->tv_nsec = now % 1000000000;
    return 0;
}

using fuzz::Nanos;

struct WorkerProcess::System {
    fuzz::Script script;
    Nanos start = 0;
    std::optional<Nanos> killedAt;
    bool sent = false;
    // The next output and error bytes: chunk, repetition, offset in it.
    std::size_t outChunk = 0, errorChunk = 0;
    std::uint64_t outRepeat = 0;
    std::size_t outOffset = 0;
    Nanos drainedAt = 0;  // when the last of its output was read

    Nanos At(std::optional<Nanos> time) const { return time ? start + *time : fuzz::kNever; }

    Nanos CloseTime() const {
        return std::min(At(script.closeAt), killedAt.value_or(fuzz::kNever));
    }
    // A worker that writes its whole output itself cannot exit before the window has read
    // it (the pipe holds little); one that exits first leaves its output to what it started.
    Nanos ScriptedExitTime() const {
        const Nanos exit = At(script.exitAt);
        if (exit != fuzz::kNever && At(script.closeAt) <= exit) {
            return OutputLeft() ? fuzz::kNever : std::max(exit, drainedAt);
        }
        return exit;
    }
    Nanos ExitTime() const { return std::min(ScriptedExitTime(), killedAt.value_or(fuzz::kNever)); }

    // Output bytes that have come by now, up to maxBytes more in into.
    void TakeOutput(std::string& into, std::size_t maxBytes) {
        const Nanos now = fuzz::Now();
        while (into.size() < maxBytes && outChunk < script.output.size() &&
               start + script.output[outChunk].at <= now &&
               start + script.output[outChunk].at <= CloseTime()) {
            const fuzz::Chunk& chunk = script.output[outChunk];
            const std::size_t n = std::min(maxBytes - into.size(), chunk.bytes.size() - outOffset);
            into.append(chunk.bytes, outOffset, n);
            outOffset += n;
            if (outOffset == chunk.bytes.size()) {
                outOffset = 0;
                if (++outRepeat == chunk.repeat) {
                    outRepeat = 0;
                    ++outChunk;
                    drainedAt = now;
                }
            }
        }
    }

    bool OutputLeft() const {
        return outChunk < script.output.size() && start + script.output[outChunk].at <= CloseTime();
    }

    Nanos NextOutputEvent() const {
        return OutputLeft() ? start + script.output[outChunk].at : CloseTime();
    }

    // What it wrote on its standard error by now, kept up to the bound.
    void TakeError(std::string& into) {
        const Nanos now = std::min(fuzz::Now(), ExitTime());
        while (errorChunk < script.error.size() && start + script.error[errorChunk].at <= now) {
            const fuzz::Chunk& chunk = script.error[errorChunk++];
            for (std::uint64_t i = 0; i < chunk.repeat && into.size() < fuzz::kErrorOutputBound;
                 ++i) {
                into.append(chunk.bytes, 0, fuzz::kErrorOutputBound - into.size());
            }
        }
    }
};

WorkerProcess::WorkerProcess(const std::string& program, const std::string& /*file*/,
                             std::chrono::milliseconds timeLimit, std::uintmax_t /*fileSize*/)
    : system_(nullptr) {
    fuzz::Stage& stage = fuzz::TheStage();
    auto system = std::make_unique<System>();
    if (!stage.scripts.empty()) {
        system->script = std::move(stage.scripts.front());
        stage.scripts.pop_front();
    } else {
        system->script.closeAt = 0;
        system->script.exitAt = 0;
    }
    if (system->script.failStart) {
        throw Error(WorkerNotStartedMessage(program, "No such file or directory"));
    }
    if (timeLimit.count() <= 0) {
        fuzz::Fail("a worker started with no time: " + std::to_string(timeLimit.count()) + " ms");
    }
    system->start = fuzz::Now();
    unconfined_ = system->script.unconfined;
    system_ = system.release();
    ++stage.live;
}

WorkerProcess::~WorkerProcess() {
    --fuzz::TheStage().live;
    delete system_;
}

void WorkerProcess::SendAndClose(std::string_view bytes) {
    if (system_->sent) {
        fuzz::Fail("a second request to one worker");
    }
    system_->sent = true;
    RecordReader reader;
    reader.Feed(bytes);
    const std::optional<Record> request = reader.Next();
    if (!request || reader.MidRecord() || request->text.empty() || request->text.front() != '/' ||
        (request->kind != RecordKind::Report && request->kind != RecordKind::Identify &&
         request->kind != RecordKind::Verify)) {
        fuzz::Fail("a request that is not one record of a request's kind with an absolute path");
    }
    fuzz::TheStage().requests.push_back(static_cast<char>(request->kind));
}

std::string WorkerProcess::Read(int waitMs, std::size_t maxBytes) {
    std::string bytes;
    const Nanos deadline = waitMs < 0 ? fuzz::kNever : fuzz::Now() + waitMs * fuzz::kMs;
    while (!outputEnded_) {
        system_->TakeError(errorOutput_);
        system_->TakeOutput(bytes, maxBytes);
        if (!system_->OutputLeft() && system_->CloseTime() <= fuzz::Now()) {
            outputEnded_ = true;
        }
        if (!bytes.empty() || outputEnded_) {
            break;
        }
        const Nanos next = system_->NextOutputEvent();
        if (next > deadline) {
            if (deadline == fuzz::kNever) {
                fuzz::Fail("a read with no time limit from a worker that never writes again");
            }
            fuzz::AdvanceTo(deadline);
            break;
        }
        fuzz::AdvanceTo(next);
    }
    return bytes;
}

void WorkerProcess::Kill() {
    // Whatever the worker started goes with it, and with them its output's last holders.
    if (!system_->killedAt) {
        system_->killedAt = fuzz::Now();
    }
}

std::optional<WorkerProcess::Exit> WorkerProcess::Wait(int waitMs) {
    if (exit_) {
        return exit_;
    }
    const Nanos at = system_->ExitTime();
    if (at > fuzz::Now()) {
        if (waitMs < 0) {
            if (at == fuzz::kNever) {
                fuzz::Fail("a wait with no time limit for a worker that never exits");
            }
        } else if (at > fuzz::Now() + waitMs * fuzz::kMs) {
            fuzz::AdvanceTo(fuzz::Now() + waitMs * fuzz::kMs);
            return std::nullopt;
        }
        fuzz::AdvanceTo(at);
    }
    const bool scripted = system_->ScriptedExitTime() == at;
    exit_ = scripted ? system_->script.exit : Exit{true, SIGKILL};
    system_->TakeError(errorOutput_);
    if (scripted && system_->script.fileAction != 0 && fuzz::TheStage().onExit) {
        fuzz::TheStage().onExit(system_->script.fileAction);
    }
    return exit_;
}

std::intptr_t WorkerProcess::WaitHandle() const {
    return -1;
}

std::string WorkerProgramPath() {
    return "/nonexistent/quillmere-report";
}

std::string CrashCause(std::uint32_t code) {
    return "signal " + std::to_string(code);
}
