// One report of a file, printed as the pane would show it; with --repeat N, N reports in one
// process, printing the resident memory as they go (--repeat-worker: through the worker, as the
// window runs them); with --peak, one report and the process's peak resident memory in KiB, the
// file's mapped pages included (--peak-worker: through the worker, the calling process's peak
// and current memory and the worker's peak); with --serve, one report per line read from the
// standard input ("worker PATH" or "inproc PATH"), each answered with its wall and processor
// milliseconds, so that the harness's own start is not in the figure; with --make, the name of
// a benchmark file, made if it is not there yet (--make-named DATABASES KEYS: a file of named
// databases; --make-hash KEYS: a hash database; --make-kind KIND RECORDS: a database of that
// kind); with --title NAME, the error box's caption for an executable of that file name; with
// --password FILE, the report of an encrypted file whose password is the bytes of standard input
// (never on a command line).
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "BenchFiles.h"
#include "Error.h"
#include "ErrorBox.h"
#include "ReportRun.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

long ResidentKiB() {
    return StatusKiB("VmRSS");
}

#ifndef _WIN32
double CpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The worker is a child that is waited for, so its time is in the children's share.
double ProcessorMs() {
    return CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN);
}

long ChildPeakKiB() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return children.ru_maxrss;
}
#else
// Not counted on Windows: its figures come from the Linux run.
double ProcessorMs() {
    return 0;
}
long ChildPeakKiB() {
    return -1;
}
#endif

// Answers "worker PATH" and "inproc PATH" with "WALL_MS CPU_MS ok|failed LINES" until the input
// ends. A failed report is answered too: a request that fails at once is the worker's own cost.
int Serve() {
    TestPane pane;
    std::string request;
    while (std::getline(std::cin, request)) {
        const std::size_t space = request.find(' ');
        const std::string how = request.substr(0, space);
        const std::string path = space == std::string::npos ? "" : request.substr(space + 1);
        const double startCpu = ProcessorMs();
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        try {
            if (how == "worker") {
                ReportInWorker(path, pane);
            } else {
                ReportStatistics(path, pane);
            }
        } catch (const Error&) {
            ok = false;
        }
        const std::chrono::duration<double, std::milli> wall =
            std::chrono::steady_clock::now() - start;
        std::printf("%.3f %.3f %s %zu\n", wall.count(), ProcessorMs() - startCpu,
                    ok ? "ok" : "failed", pane.lines.size());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // As the window does at its start: the caller checks the entry points before the
        // worker sees the file.
        db_h::LoadDbLibrary();
        TestPane pane;
        if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
            const std::size_t valueSize = argc == 4 ? std::stoul(argv[3]) : 24;
            std::cout << BenchFile(std::stoi(argv[2]), valueSize).string() << '\n';
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--make-hash") == 0) {
            std::cout << BenchHashFile(std::stoi(argv[2])).string() << '\n';
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "--make-kind") == 0) {
            std::cout << BenchKindFile(argv[2], std::stoi(argv[3])).string() << '\n';
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "--make-named") == 0) {
            std::cout << BenchNamedFile(std::stoi(argv[2]), std::stoi(argv[3])).string() << '\n';
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--title") == 0) {
            std::cout << ApplicationTitle(argv[2]) << '\n';
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) {
            return Serve();
        }
        const bool repeatWorker = argc == 4 && std::strcmp(argv[1], "--repeat-worker") == 0;
        if (repeatWorker || (argc == 4 && std::strcmp(argv[1], "--repeat") == 0)) {
            const int count = std::stoi(argv[2]);
            for (int i = 1; i <= count; ++i) {
                if (repeatWorker) {
                    ReportInWorker(argv[3], pane);
                } else {
                    ReportStatistics(argv[3], pane);
                }
                if (i == 100 || i % (count / 10) == 0) {
                    std::cout << i << " reports: " << ResidentKiB() << " KiB resident\n";
                }
            }
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
            ReportStatistics(argv[2], pane);
            std::cout << StatusKiB("VmHWM") << '\n';
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--peak-worker") == 0) {
            ReportInWorker(argv[2], pane);
            // The peak is counted lazily by the system and may trail the current figure.
            const long now = ResidentKiB();
            std::cout << std::max(StatusKiB("VmHWM"), now) << ' ' << now << ' ' << ChildPeakKiB()
                      << '\n';
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--password") == 0) {
            const std::string given{std::istreambuf_iterator<char>(std::cin),
                                    std::istreambuf_iterator<char>()};
            Secret password(given.size());
            password.Append(given);
            ReportStatistics(argv[2], pane, {}, password);
            for (const std::string& line : pane.lines) {
                std::puts(line.c_str());
            }
            return 0;
        }
        if (argc != 2) {
            std::cerr << "usage: report_harness FILE | --password FILE |"
                         " --repeat[-worker] N FILE |"
                         " --peak[-worker] FILE | --serve | --make KEYS [VALUE_BYTES] |"
                         " --make-named DATABASES KEYS | --make-hash KEYS |"
                         " --make-kind btree|recno|hash|queue|heap RECORDS\n";
            return 2;
        }
        ReportStatistics(argv[1], pane);
        for (const std::string& line : pane.lines) {
            std::puts(line.c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
