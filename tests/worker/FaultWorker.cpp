// The worker as the tests build it: a file whose name starts with "fault-" makes it fail in
// the way the rest of the name says, as a broken or hijacked worker would; one whose name starts
// with "slow-" is read as from a slow source; any other file is reported as the real worker
// reports it. The test worker confines itself as the real one does, before it looks at the
// file; "fault-forbid-ACT" then tries a forbidden act, prepared before the confinement.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Error.h"
#include "ForbiddenActs.h"
#ifdef _WIN32
#include "HandedFilesWin32.h"
#else
#include "HeldFiles.h"
#endif
#include "PageReads.h"
#include "ReportRecord.h"
#include "Worker.h"
#include "WorkerSystem.h"
#ifdef _WIN32
#include "HandedFilesWin32.h"
#endif

namespace {

// Uses its frame after the call, so that the compiler cannot turn the recursion into a loop.
volatile int bottom = -1;  // never reached
int Deeper(int depth) {
    if (depth == bottom) {
        return 0;
    }
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    return Deeper(depth + 1) + frame[0];
}

void Line(const std::string& text) {
    WriteOutput(EncodeRecord({RecordKind::Line, 0, text}));
}

// --- floods: more than any report sends, each as a broken or hijacked worker might ---------

// Ends the worker with a crash, as the library's would.
[[noreturn]] void Crash() {
#ifdef _WIN32
    volatile std::uintptr_t nowhere = 0;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
#else
    std::raise(SIGSEGV);
#endif
    std::abort();
}

void CloseOutput() {
#ifdef _WIN32
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
    ::close(STDOUT_FILENO);
#endif
}

[[noreturn]] void Hang() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// What a worker may leave behind for the window to put away once it is killed.

// As many empty files as it makes before it is ended: in its folder on Windows; on Linux, where
// it may make none on a disk, anonymous ones, as many as it may hold open, made again and again.
void MakeFiles() {
#ifdef _WIN32
    const std::string folder = TemporaryFolder();
    for (std::uint64_t i = 0;; ++i) {
        const std::string name = folder + "/" + std::to_string(i);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
#else
    // Descriptors made and closed without end: the worker may make no file once confined.
    std::vector<int> open;
    for (;;) {
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            open.push_back(fd);
        } else if (!open.empty()) {
            ::close(open.front());
            open.erase(open.begin());
        }
    }
#endif
}

volatile char* volatile held = nullptr;

// Up to 1 GiB of memory, every page written, as much of it as its bounds let it have.
int TouchMemory() {
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    int i = 0;
    for (; i < 16; ++i) {
        volatile char* piece = static_cast<volatile char*>(std::malloc(kPiece));
        if (piece == nullptr) {
            break;
        }
        for (std::size_t at = 0; at < kPiece; at += 4096) {
            piece[at] = 1;
        }
        held = piece;
    }
    return i * 64;
}

// The file it was given (made sparse by the test), mapped whole, as much of it as maps, and
// its pages read over and over for 3 s, past the report's time limit however small the map
// (a 32-bit worker maps a part of it only, read through in well under a second); the MiB read.
std::uint64_t ReadPages(const char* view, std::uint64_t length) {
    volatile char sum = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t read = 0;
    for (std::uint64_t at = 0; read % (64 << 20) != 0 || std::chrono::steady_clock::now() < end;
         at = at + 4096 < length ? at + 4096 : 0, read += 4096) {
        sum = sum + view[at];
    }
    return read >> 20;
}

std::uint64_t MapFile(const std::string& path) {
#ifdef _WIN32
    // The handle the window handed: the worker opens nothing by name.
    static_cast<void>(path);
    HANDLE file = HandedFile();
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    for (std::uint64_t length = static_cast<std::uint64_t>(size.QuadPart);
         mapping != nullptr && length >= (1u << 20); length /= 2) {
        const char* view = static_cast<const char*>(
            MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length)));
        if (view != nullptr) {
            return ReadPages(view, length);
        }
    }
#else
    // The descriptor the worker opened before its confinement: it opens nothing by name after.
    const HeldFile* held = FindHeldFile(path);
    const int fd = held != nullptr ? held->fd : -1;
    struct stat facts {};
    fstat(fd, &facts);
    for (auto length = static_cast<std::uint64_t>(facts.st_size); fd >= 0 && length >= (1u << 20);
         length /= 2) {
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            return ReadPages(static_cast<const char*>(map), length);
        }
    }
#endif
    return 0;
}

#ifndef _WIN32
// The anonymous files it holds (its descriptors of files open for writing), written up to the
// bound of a file's size and kept open: memory that is freed only once the worker is gone.
void HoldUnlinked() {
    const std::string piece(std::size_t{1} << 20, 'u');
    for (int fd = 3; fd < 64; ++fd) {
        struct stat kind {};
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || fstat(fd, &kind) != 0 ||
            !S_ISREG(kind.st_mode)) {
            continue;
        }
        for (int mib = 0; mib < 127; ++mib) {  // the bound is 128 MiB: beyond it, a signal
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                return;
            }
        }
    }
}
#endif

// 250 lines of line breaks only, each about as long as a line may be: two million breaks.
void BreakLines(const std::string& kind) {
    const std::string breaks = kind == "lf"   ? "\n"
                               : kind == "cr" ? "\r"
                               : kind == "ls" ? "\xE2\x80\xA8"
                               : kind == "ps" ? "\xE2\x80\xA9"
                                              : "\xC2\x85";
    std::string line;
    while (line.size() + breaks.size() <= 8000) {
        line += breaks;
    }
    std::string records;
    for (int i = 0; i < 250; ++i) {
        records += EncodeRecord({RecordKind::Line, 0, line});
    }
    WriteOutput(records);
}

std::string Utf8(std::u32string_view characters) {
    std::string bytes;
    for (const char32_t c : characters) {
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            bytes +=
                {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            bytes +=
                {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return bytes;
}

// The text of a line as long as a line may be (8 KiB): the first piece once, then the others
// repeated whole.
std::string LongestLineOf(std::string line, const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; line.size() + pieces[i % pieces.size()].size() <= 8192; ++i) {
        line += pieces[i % pieces.size()];
    }
    return line;
}

// 1,000 lines of text that costs a layout the most per byte, each as long as a line may be;
// the worker then ends without its last record.
void TextLines(const std::string& kind) {
    std::string first;
    std::vector<std::string> pieces;
    if (kind == "combining") {
        // One letter carrying every combining mark the rest of the line holds.
        first = "a";
        for (char32_t mark = 0x300; mark < 0x370; ++mark) {
            pieces.push_back(Utf8({&mark, 1}));
        }
    } else if (kind == "scripts") {
        // Scripts of both directions with their marks, conjuncts and embeddings, and emoji
        // sequences, one after the other.
        for (const std::u32string_view words : {
                 std::u32string_view(U"Gr\u00FC\u00DFe e\u0301\u0323 "),
                 std::u32string_view(U"\u03A9\u03BC\u03AD\u03B3\u03B1 "),
                 std::u32string_view(U"\u041F\u0440\u0438\u0432\u0435\u0442 "),
                 std::u32string_view(U"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD "),
                 std::u32string_view(U"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "),
                 std::u32string_view(U"\u202Eabc\u202C \u2067\u05D0\u05D1 12\u2069 "),
                 std::u32string_view(U"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F "),
                 std::u32string_view(U"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 "),
                 std::u32string_view(U"\u6F22\u5B57\u304B\u306A\u30AB\u30CA "),
                 std::u32string_view(U"\uD55C\u1100\u1161\u11A8 "),
                 std::u32string_view(
                     U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 "),
                 std::u32string_view(U"\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7 1\uFE0F\u20E3 "),
             }) {
            pieces.push_back(Utf8(words));
        }
    } else if (kind == "joined") {
        // One grapheme: emoji joined by zero-width joiners.
        pieces.push_back(Utf8(U"\U0001F469\u200D"));
    } else if (kind == "emoji") {
        // Emoji alone, each a glyph of its own.
        pieces.push_back(Utf8(U"\U0001F469"));
    } else if (kind == "jamo") {
        // One grapheme: leading Hangul jamo.
        pieces.push_back(Utf8(U"\u1100"));
    } else if (kind == "conjuncts") {
        // Consonants joined by the virama.
        pieces.push_back(Utf8(U"\u0915\u094D"));
    }
    const std::string record = EncodeRecord({RecordKind::Line, 0, LongestLineOf(first, pieces)});
    std::string records;
    for (int i = 0; i < 1000; ++i) {
        records += record;
    }
    WriteOutput(records);
}

void Flood(const std::string& kind, const std::string& path) {
    // Written in a few large pieces: the flood is as fast as the window's pipe takes it.
    std::string records;
    if (kind == "flood-diagnostics") {
        for (int i = 0; i < 100000; ++i) {
            records += EncodeRecord({RecordKind::Diagnostic, 0, "damage " + std::to_string(i)});
        }
        WriteOutput(records);
        Crash();
    } else if (kind == "flood-diagnostics-endless") {
        // Distinct lines of 64 KiB, a MiB at a time, for ever.
        for (std::uint64_t i = 0;; ++i) {
            records.clear();
            for (int j = 0; j < 16; ++j) {
                const std::string text = std::to_string(i * 16 + j) + std::string(65536 - 32, 'd');
                records += EncodeRecord({RecordKind::Diagnostic, 0, text});
            }
            WriteOutput(records);
        }
    } else if (kind == "flood-unconfined") {
        for (int i = 0; i < 100000; ++i) {
            records += EncodeRecord({RecordKind::Unconfined, 0, "layer " + std::to_string(i)});
        }
        WriteOutput(records);
    } else if (kind == "flood-lines") {
        for (int i = 0; i < 100000; ++i) {
            records += EncodeRecord({RecordKind::Line, 0, "line " + std::to_string(i)});
        }
        WriteOutput(records + EncodeRecord({RecordKind::Finished, 0, ""}));
    } else if (kind == "flood-failure") {
        std::string text = "Error #1: ";
        while (text.size() < kMaxRecordText) {
            text += "the failure's text goes on. ";
        }
        WriteOutput(EncodeRecord({RecordKind::Failed, 0, text}));
    } else if (kind == "flood-records") {
        const std::string text(64 * 1024 - 16, 'x');
        for (;;) {
            Line(text);
        }
    } else if (kind == "flood-long-lines") {
        const std::string text(8 * 1024, 'x');
        for (;;) {
            Line(text);
        }
    } else if (kind == "flood-stderr") {
        const std::string text(64 * 1024, 'e');
        for (;;) {
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    } else if (kind == "flood-held") {
        CloseOutput();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
#ifndef _WIN32
    } else if (kind == "flood-orphan") {
        _exit(9);  // its child, started before the worker was confined, holds the output on
#endif
    } else if (kind == "flood-files") {
        MakeFiles();
    } else if (kind == "flood-memory" || kind == "flood-memory-stopped") {
        Line("touched " + std::to_string(TouchMemory()) + " MiB");
        Line("held");
        Hang();
    } else if (kind == "flood-mapped") {
        Line("read " + std::to_string(MapFile(path)) + " MiB");
        Line("held");
        Hang();
#ifndef _WIN32
    } else if (kind == "flood-unlinked") {
        HoldUnlinked();
        Line("held");
        Hang();
#endif
    } else if (kind.rfind("flood-breaks-", 0) == 0) {
        BreakLines(kind.substr(13));
    } else if (kind.rfind("flood-text-", 0) == 0) {
        TextLines(kind.substr(11));
    } else if (kind == "crash-late") {
        // Long enough for a test to put another file in its place.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Crash();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Request asked;
    if (!StartWorker(argc, argv, asked)) {
        return 3;
    }
    const std::optional<Error> loadFailure = LoadWorkerLibrary();
    const RecordKind request = asked.kind;
    const std::string& path = asked.path;
    const std::string fault = std::filesystem::path(path).filename().string();
#ifndef _WIN32
    // A child started before the worker is confined, which keeps running quietly: what the
    // window's kill of the worker's process group must end with it.
    pid_t child = -1;
    // A child that holds the output open for a while after the worker exits.
    if (fault == "fault-flood-orphan" && request == RecordKind::Report && fork() == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(0);
    }
    if (fault == "fault-child" && request == RecordKind::Report) {
        child = fork();
        if (child == 0) {
            const int nothing = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) {
                dup2(nothing, fd);
            }
            for (;;) {
                pause();
            }
        }
    }
#endif
    // A taken-over worker's act, prepared before the confinement (the file holds what to aim
    // at) and tried once confined.
    std::function<std::string()> act;
    if (fault.rfind("fault-forbid-", 0) == 0 && request == RecordKind::Report) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream targets;
        targets << file.rdbuf();
        act = PrepareForbiddenAct(fault.substr(13), targets.str());
    }
    if (!ConfineAndNameMissingLayers(asked)) {
        return 0;
    }
    // A file read from a slow source: each MiB the library reads takes 40 ms more.
    if (fault.rfind("slow-", 0) == 0) {
        SlowPageReads(40);
    }
    if (fault.rfind("fault-", 0) != 0 || request != RecordKind::Report) {
        Serve(asked, loadFailure);
        return 0;
    }
    Line("Opened: " + path);
    // The password's bytes as they came, in hex, so that a test sees what the window sent.
    if (fault == "fault-password") {
        std::string hex;
        for (const char c : asked.password.View()) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[static_cast<unsigned char>(c) >> 4];
            hex += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        Line("password " + hex);
        WriteOutput(EncodeRecord({RecordKind::Finished, 0, ""}));
        return 0;
    }
    if (act) {
        Line(act());
        WriteOutput(EncodeRecord({RecordKind::Finished, 0, ""}));
        return 0;
    }
#ifndef _WIN32
    if (fault == "fault-child") {
        Line("child " + std::to_string(child));
        WriteOutput(EncodeRecord({RecordKind::Finished, 0, ""}));
        return 0;
    }
#endif
    if (fault == "fault-garbage") {
        WriteOutput("this is not a record\n");
    } else if (fault == "fault-cut") {
        WriteOutput(EncodeRecord({RecordKind::Line, 0, "a line cut short"}).substr(0, 9));
    } else if (fault == "fault-huge") {
        WriteOutput(std::string("L\xff\xff\xff\x7f", 5));
    } else if (fault == "fault-silent") {
        return 0;
    } else if (fault == "fault-exit") {
        return 7;
    } else if (fault == "fault-crash") {
#ifdef _WIN32
        volatile std::uintptr_t nowhere = 0;  // an access violation, as the system raises it
        *reinterpret_cast<volatile int*>(nowhere) = 1;
#else
        std::raise(SIGSEGV);  // the signal itself, which a sanitized build also dies of
#endif
    } else if (fault == "fault-recurse") {
        return Deeper(1) == 0 ? 0 : 1;
    } else if (fault == "fault-stderr") {
        std::fputs("the worker's own complaint\n", stderr);
        std::fflush(stderr);
        return 5;
    } else if (fault == "fault-hang") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } else if (fault.rfind("fault-flood-", 0) == 0 || fault == "fault-crash-late") {
        Flood(fault.substr(6), path);
    } else if (fault == "fault-regress" || fault == "fault-resize") {
        const bool back = fault == "fault-regress";  // else: the same reads of another size
        WriteOutput(EncodeRecord({RecordKind::Progress, 0, "", 0, false, 0, 0, false, 50, 100}) +
                    EncodeRecord({RecordKind::Progress, 0, "", 0, false, 0, 0, false,
                                  back ? 40u : 60u, back ? 100u : 200u}) +
                    EncodeRecord({RecordKind::Finished, 0, ""}));
        return 0;
    } else if (fault == "fault-progress") {
        // What a worker whose reads can be counted says of a long report, where they cannot.
        for (std::uint32_t done = 0; done < 100; done += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            WriteOutput(
                EncodeRecord({RecordKind::Progress, 0, "", 0, false, 0, 0, false, done, 100}));
        }
        Line("read");
        WriteOutput(EncodeRecord({RecordKind::Finished, 0, ""}));
        return 0;
    } else if (fault == "fault-diagnostics") {
        for (const char* text : {"first", "second", "first"}) {
            WriteOutput(EncodeRecord({RecordKind::Diagnostic, 0, text}));
        }
        std::abort();
    }
    // Whatever happens, the answer stops here without its last record.
    return 0;
}
