// The fuzz target of the window's report: ReportRun with its RequestWorker, the record reader,
// the diagnostics and the error box's texts, fed workers played from the input
// (FuzzWorkerProcess.cpp) over the real core sources.
//
// The input: four bytes of header, then the workers' scripts, the first right after the
// header, each further one after a 'w'. Header: the file (low two bits 0, 3: a small file;
// 1: an empty one; 2: a sparse one of 101 MiB, past the verifier's bound) with bit 2 for long
// streams (see kLongStreams); the clock's tick at each reading in units of 4 us; how the
// report is stepped (low two bits: 0 Step(-1), 1 Step(0) as a window, then its loop's wait of
// 1 + the upper bits ms, 2 Step(1 + 4 * the upper bits ms), 3 ReportInWorker); the step
// before which the user stops it (0: never).
//
// A worker's time limit, the exit grace and the verifier's wait pass on the target's own
// clock (FuzzWorkers.h), which moves when a worker is waited for; the report must end within
// its limit and the verifier's wait, a window's step must not wait 50 ms, the pane and the
// box must keep their bounds, and no worker may outlive the report.
//
// A script is opcodes, each with its operands (integers least significant byte first):
//   t u16      its time moves on this many ms      T u8    ... this many seconds
//   o u16 B    these bytes on its output           e u16 B  ... on its standard error
//   r K ...    a record of kind K made by the core's own EncodeRecord: for E and K an i32
//              code; for K also u32 page size, u8 swapped, u32 magic; for a kind with text
//              u16 length and its bytes, then u32 more bytes of 'x' after them
//   * u32      the next o, e or r comes that many times (a stream of megabytes from a few
//              bytes: the bounds beyond 130 KB are reached by small inputs, which keeps
//              -max_len and the fuzzer's mutations small)
//   # u32      the next r comes that many times, each with its number after the text, so
//              that the lines are distinct
//   c          its output ends                     x u8 u32  it exits: crashed, code
//   n          what has not come by the script's end never comes (held open, never exits)
//   u u8 B     a layer its start could not apply   f        it cannot be started
//   k u8       as it exits the file is 1 written to, 2 moved away (put back after the run)
// Otherwise the output ends, then the worker exits with code 0, when its script ends. Other
// bytes are skipped.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "ErrorBox.h"
#include "FuzzWorkers.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TextLines.h"
#include "db_h.h"

namespace {

using fuzz::Fail;
using fuzz::kMs;
using fuzz::Nanos;

// What one worker may send, so that every input runs in well under a second. Long: its bytes
// past the largest bound the report has (the library's lines, 64 MiB, which records of a MiB
// reach), its records past the most lines told apart, and raw bytes past the report's text
// (8 MiB) and what is drained after an exit. Otherwise past a record's longest text (1 MiB)
// and the diagnostics kept: most inputs run in milliseconds, and a long one costs up to half
// a second.
struct StreamBounds {
    std::uint64_t bytes, records, rawBytes;
};
constexpr StreamBounds kLongStreams{std::uint64_t{66} << 20, 110000, std::uint64_t{9} << 20};
constexpr StreamBounds kShortStreams{std::uint64_t{5} << 19, 3000, std::uint64_t{5} << 19};
constexpr std::size_t kMaxNumberedBytes = std::size_t{4} << 20;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    bool Has(std::size_t n) const { return size_ - at_ >= n; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint8_t Peek() const { return at_ < size_ ? data_[at_] : 0; }
    std::uint32_t Integer(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint32_t{Byte()} << (8 * i);
        }
        return value;
    }
    std::string Bytes(std::size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return bytes;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool HasText(RecordKind kind) {
    return kind != RecordKind::Finished && kind != RecordKind::Kind;
}

Record ReadRecord(Input& in) {
    Record record;
    record.kind = static_cast<RecordKind>(in.Byte());
    if (record.kind == RecordKind::Failed || record.kind == RecordKind::Kind) {
        record.code = static_cast<std::int32_t>(in.Integer(4));
    }
    if (record.kind == RecordKind::Kind) {
        record.pageSize = in.Integer(4);
        record.swapped = in.Byte() != 0;
        record.magic = in.Integer(4);
    }
    if (HasText(record.kind)) {
        record.text = in.Bytes(in.Integer(2));
        record.text.append(std::min<std::size_t>(in.Integer(4), kMaxRecordText), 'x');
    }
    return record;
}

fuzz::Script ReadScript(Input& in, const StreamBounds& bounds) {
    fuzz::Script script;
    Nanos time = 0;
    bool never = false;
    std::uint64_t outBytes = 0, rawBytes = 0, errorBytes = 0, records = 0;
    std::uint64_t repeat = 1;
    bool numbered = false;
    while (!in.Empty()) {
        const char op = static_cast<char>(in.Byte());
        if (op == 'w') {
            break;
        }
        switch (op) {
            case 't':
                time += Nanos{in.Integer(2)} * kMs;
                break;
            case 'T':
                time += Nanos{in.Byte()} * 1000 * kMs;
                break;
            case 'o':
            case 'e':
            case 'r': {
                std::string bytes;
                if (op == 'r') {
                    const Record record = ReadRecord(in);
                    repeat = std::min(repeat, bounds.records - std::min(bounds.records, records));
                    records += repeat;
                    if (numbered) {
                        for (std::uint64_t i = 0; i < repeat && bytes.size() < kMaxNumberedBytes;
                             ++i) {
                            Record line = record;
                            line.text += std::to_string(i);
                            bytes += EncodeRecord(line);
                        }
                        repeat = 1;
                    } else {
                        bytes = EncodeRecord(record);
                    }
                } else {
                    bytes = in.Bytes(in.Integer(2));
                }
                std::uint64_t& total = op == 'e' ? errorBytes : op == 'o' ? rawBytes : outBytes;
                const std::uint64_t bound = op == 'r' ? bounds.bytes : bounds.rawBytes;
                if (!bytes.empty() && repeat > 0 && total < bound && outBytes < bounds.bytes) {
                    repeat = std::min<std::uint64_t>(repeat, (bound - total) / bytes.size() + 1);
                    total += repeat * bytes.size();
                    if (op == 'o') {
                        outBytes += repeat * bytes.size();
                    }
                    (op == 'e' ? script.error : script.output)
                        .push_back({time, std::move(bytes), repeat});
                }
                repeat = 1;
                numbered = false;
                break;
            }
            case '*':
            case '#':
                repeat = std::max<std::uint32_t>(1, in.Integer(4));
                numbered = op == '#';
                break;
            case 'c':
                if (!script.closeAt) {
                    script.closeAt = time;
                }
                break;
            case 'x':
                script.exit.crashed = in.Byte() != 0;
                script.exit.code = in.Integer(4);
                if (!script.exitAt) {
                    script.exitAt = time;
                }
                break;
            case 'n':
                never = true;
                break;
            case 'u':
                if (script.unconfined.size() < 4) {
                    script.unconfined.push_back(in.Bytes(in.Byte() % 64));
                }
                break;
            case 'f':
                script.failStart = true;
                break;
            case 'k':
                script.fileAction = in.Byte() % 3;
                break;
            default:
                break;
        }
    }
    if (!never) {
        script.closeAt = script.closeAt.value_or(time);
        script.exitAt = script.exitAt.value_or(time);
    }
    return script;
}

// The files a report may be run on, made once in a folder of the fuzzer's own.
struct Files {
    std::filesystem::path folder, small, empty, sparse, away;

    Files() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quillmere-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            Fail("cannot make the fuzzer's folder");
        }
        folder = pattern;
        small = folder / "small.db";
        empty = folder / "empty.db";
        sparse = folder / "sparse.db";
        away = folder / "moved-away";
        Write(small, "not a database, but a file");
        Write(empty, "");
        Write(sparse, "");
        std::filesystem::resize_file(sparse, (std::uintmax_t{101} << 20));
    }
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            Fail("cannot write " + path.string());
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
};

Files* files = nullptr;

// The pane as a window holds it, checked against the report's bounds as lines come.
class BoundPane : public TextLines {
  public:
    void Clear() override {
        if (lines_ != 0) {
            Fail("the pane cleared during a report");
        }
    }
    void Add(const std::string& line) override {
        ++lines_;
        bytes_ += line.size();
        if (lines_ > kMaxReportLines || line.size() > kMaxLineBytes || bytes_ > kMaxReportBytes) {
            Fail("the pane past its bounds: " + std::to_string(lines_) + " lines, " +
                 std::to_string(bytes_) + " bytes");
        }
    }

  private:
    std::size_t lines_ = 0, bytes_ = 0;
};

// The box a window shows for the error: its text within its bound and mark, its details a few
// hundred KiB whatever the workers sent.
void CheckBox(const Error& error) {
    if (getenv("QUILLMERE_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "box: %.300s\ndetails (%zu bytes): %.600s\n", error.what(),
                     error.Details().size(), error.Details().c_str());
    }
    const std::string text = ErrorBoxText(error.what());
    if (text.size() > kMaxBoxText + 40) {
        Fail("a box text of " + std::to_string(text.size()) + " bytes");
    }
    if (error.Details().size() > (std::size_t{512} << 10)) {
        Fail("details of " + std::to_string(error.Details().size()) + " bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The window side needs the library only for the report's check of its entry points.
    try {
        db_h::LoadDbLibrary();
    } catch (const Error& e) {
        Fail(e.what());
    }
    static Files made;
    files = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t file = in.Byte(), tick = in.Byte(), stepping = in.Byte(), stopAt = in.Byte();
    fuzz::Stage& stage = fuzz::TheStage();
    stage = {};
    while (!in.Empty()) {
        stage.scripts.push_back(ReadScript(in, (file & 4) != 0 ? kLongStreams : kShortStreams));
    }
    const std::filesystem::path path = (file & 3) == 1   ? files->empty
                                       : (file & 3) == 2 ? files->sparse
                                                         : files->small;
    bool moved = false;
    stage.onExit = [&](int action) {
        std::error_code ignored;
        if (action == 1) {
            std::filesystem::last_write_time(
                path, std::filesystem::last_write_time(path, ignored) + std::chrono::seconds(1),
                ignored);
        } else if (action == 2 && !moved) {
            std::filesystem::rename(path, files->away, ignored);
            moved = !ignored;
        }
    };
    fuzz::SetTick(Nanos{tick} * 4000);

    const Nanos start = fuzz::Now();
    BoundPane pane;
    std::optional<ReportRun> run;
    const int mode = stepping & 3;
    try {
        if (mode == 3) {
            ReportInWorker(path.string(), pane);
        } else {
            run.emplace(path.string(), pane);
        }
    } catch (const Error& e) {
        CheckBox(e);
    }
    bool stopped = false;
    if (run) {
        const int upper = stepping >> 2;
        const int wait = mode == 1 ? 0 : mode == 2 ? 1 + 4 * upper : -1;
        // Its own limit, then the verifier's wait after the failure, and the steps' own times.
        const Nanos bound = start + std::chrono::nanoseconds(run->TimeLimit()).count() +
                            std::chrono::nanoseconds(kVerifyWait).count() + 2000 * kMs;
        for (long steps = 1;; ++steps) {
            if (steps == stopAt) {
                run->Stop();
                stopped = true;
                if (run->Step(0)) {
                    Fail("a stopped report goes on");
                }
                break;
            }
            const Nanos before = fuzz::Now();
            static_cast<void>(run->WaitHandle());  // what a window watches
            const bool more = run->Step(wait);
            if (wait == 0 && fuzz::Now() - before > 50 * kMs) {
                Fail("a window's step took " + std::to_string((fuzz::Now() - before) / kMs) +
                     " ms");
            }
            if (!more) {
                break;
            }
            if (fuzz::Now() > bound || steps > 10000000) {
                Fail("the report outlived its time limit and the verifier's wait");
            }
            if (mode == 1) {
                fuzz::AdvanceTo(fuzz::Now() + (1 + upper) * kMs);  // the window's loop waits
            }
        }
        bool whole = false;
        try {
            run->Result();
            whole = true;
        } catch (const Error& e) {
            CheckBox(e);
        }
        if (whole && (stopped || run->WorkersStarted() != 1)) {
            Fail("a whole report after a stop or with more than one worker");
        }
    }
    // The report asks for its own report, then at most what kind the file is, then the verifier.
    const std::string requests(stage.requests.begin(), stage.requests.end());
    if (!requests.empty() && requests != "P" && requests != "PI" && requests != "PV" &&
        requests != "PIV") {
        Fail("workers asked, in order: " + requests);
    }
    if (run && run->WorkersStarted() != static_cast<int>(requests.size())) {
        Fail("the report counts workers it did not start");
    }
    if (getenv("QUILLMERE_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "requests: %s, %.3f s\n", requests.c_str(),
                     static_cast<double>(fuzz::Now() - start) / 1e9);
    }
    run.reset();
    if (stage.live != 0) {
        Fail("a worker outlived its report");
    }
    if (moved) {
        std::filesystem::rename(files->away, path);
    }
    return 0;
}
