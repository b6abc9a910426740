#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WorkerProcess.h"

// The workers of one fuzz input, as FuzzWorkerProcess.cpp plays them in place of real
// processes, and the clock they run on.
namespace fuzz {

// Nanoseconds of the process's monotonic clock.
using Nanos = std::int64_t;
constexpr Nanos kMs = 1000 * 1000;

// The monotonic clock (what steady_clock reads) moves only when a worker is waited for, and by
// the tick at each reading of it, so that seconds of a report pass in microseconds and every
// input replays the same. Now() reads it without a tick.
Nanos Now();
void AdvanceTo(Nanos time);
void SetTick(Nanos tick);

// Bytes that come at a time after the worker's start, repeat times over.
struct Chunk {
    Nanos at = 0;
    std::string bytes;
    std::uint64_t repeat = 1;
};

// What one worker does, its times counted from its start.
struct Script {
    bool failStart = false;
    std::vector<std::string> unconfined;  // the layers its start could not apply
    std::vector<Chunk> output, error;     // in the order of their times
    std::optional<Nanos> closeAt;         // its output's end; none: open until it is killed
    std::optional<Nanos> exitAt;          // none: runs until it is killed
    WorkerProcess::Exit exit;
    int fileAction = 0;  // done to the report's file as it exits: see Stage::onExit
};

// The run of one input: the scripts of the workers still to start, in order (a worker started
// when none is left ends at once with exit code 0), and what was asked of those started.
struct Stage {
    std::deque<Script> scripts;
    std::vector<char> requests;  // the record kind of each started worker's request
    int live = 0;                // workers not yet destroyed
    std::function<void(int action)> onExit;
};
Stage& TheStage();

// Ends the process with the message: the core did what would hang or break a window.
[[noreturn]] void Fail(const std::string& what);

}  // namespace fuzz
