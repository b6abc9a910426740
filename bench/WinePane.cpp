// The Windows window's longest report: a file of 1,001 named databases (24,024 lines) opened in
// the real window over the real worker, ROUNDS times, a new window each round, from the request
// to the last line painted. Prints each round's wall milliseconds and the processor
// milliseconds of its longest step of the window's loop (laps of a 10 ms timer, as the window
// tests count them), then "median MS over N of ROUNDS LONGEST_STEP_MS".
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "DbFixtures.h"
#include "Error.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

fixtures::HeldClock held;
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    held.Lap();
}

// Every message waiting, the paints last among them, as the window's loop takes them.
void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) {
            TApplication::Current().Dispatch(message);
        }
    }
}

double Ms(std::chrono::nanoseconds t) {
    return std::chrono::duration<double, std::milli>(t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine_pane FILE ROUNDS\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = std::atoi(argv[2]);
    TApplication application(GetModuleHandleA(nullptr));
    std::vector<double> walls;
    double longestStep = 0;
    for (int round = 0; round <= rounds; ++round) {  // the first round warms the caches
        TForm1 form(GetModuleHandleA(nullptr));
        form.Show(SW_SHOWNORMAL);
        Pump();
        held = {};
        const UINT_PTR timer = SetTimer(nullptr, 0, 10, Tick);
        const auto start = Clock::now();
        try {
            form.OpenFile(path);
        } catch (const Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        // The pane's last paint: what the report's end left to draw.
        RedrawWindow(form.Memo, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        const auto took = Clock::now() - start;
        KillTimer(nullptr, timer);
        held.Lap();
        const int lines = static_cast<int>(SendMessageA(form.Memo, EM_GETLINECOUNT, 0, 0));
        if (lines != 24025) {  // the last line's CR LF leaves an empty line after it
            std::fprintf(stderr, "the pane holds %d lines\n", lines);
            return 1;
        }
        if (round > 0) {
            walls.push_back(Ms(took));
            longestStep = std::max(longestStep, Ms(held.longestBusy));
            const auto over = std::count_if(held.workedLaps.begin(), held.workedLaps.end(),
                                            [](auto busy) { return Ms(busy) > 50; });
            std::printf(
                "round %d: %.0f ms, longest step %.1f ms of processor time, %d of %d"
                " steps over 50 ms\n",
                round, walls.back(), Ms(held.longestBusy), static_cast<int>(over),
                static_cast<int>(held.workedLaps.size()));
        }
        std::fflush(stdout);
    }
    std::vector<double> sorted = walls;
    std::sort(sorted.begin(), sorted.end());
    const auto over = std::count_if(walls.begin(), walls.end(), [](double w) { return w > 2000; });
    std::printf("median %.0f over %d of %d %.1f\n", sorted[sorted.size() / 2],
                static_cast<int>(over), rounds, longestStep);
    return 0;
}
