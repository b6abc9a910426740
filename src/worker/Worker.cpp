#include "Worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include "Error.h"
#include "MapLimit.h"
#include "PageReads.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "Reportable.h"
#include "Statistics.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

// The worker could not apply a layer it reads no file without.
std::string WorkerUnconfinedMessage(const std::string& path, const std::string& layer) {
    return "Cannot read " + path + ": the report program reads no file without its " + layer +
           ", which this system cannot give it";
}

void Send(RecordKind kind, const std::string& text = {}, int code = 0) {
    WriteOutput(EncodeRecord({kind, code, text}));
}

// Records go out together, at most kWait after the last write: a file of many named databases
// would otherwise wake the window for each of them, and under Wine each write to the window
// costs close to a millisecond, so a verifier that finds thousands of faults one write each
// outlasts its time limit.
class RecordBatch {
  public:
    explicit RecordBatch(std::chrono::steady_clock::time_point written) : written_(written) {}
    void Add(const Record& record) {
        pending_ += EncodeRecord(record);
        if (std::chrono::steady_clock::now() - written_ >= kWait) {
            Flush();
        }
    }
    void Flush() {
        WriteOutput(pending_);
        pending_.clear();
        written_ = std::chrono::steady_clock::now();
    }

  private:
    static constexpr std::chrono::milliseconds kWait{10};
    std::string pending_;
    std::chrono::steady_clock::time_point written_;
};

// The pane's lines, sent when the report says so or with the next line past the wait.
class RecordLines : public TextLines {
  public:
    void Clear() override {}
    void Add(const std::string& line) override { batch_.Add({RecordKind::Line, 0, line}); }
    void Flush() override { batch_.Flush(); }

  private:
    RecordBatch batch_{std::chrono::steady_clock::now()};
};

// The verifier's findings, batched for as long as this lives and sent whole when it ends; the
// handle's environment points at it (app_private) while the verifier runs. Any other message of
// the library is sent at once, so that the last words of a library that then crashes reach the
// window.
class BatchedFindings {
  public:
    // The verifier frees the environment with the handle: it is not touched once it has run.
    explicit BatchedFindings(DB_ENV* env) { env->app_private = &batch_; }
    ~BatchedFindings() { batch_.Flush(); }
    BatchedFindings(const BatchedFindings&) = delete;
    BatchedFindings& operator=(const BatchedFindings&) = delete;

  private:
    // The first finding goes out at once; one that follows a write within the wait goes out
    // with the next one past it, or at the end.
    RecordBatch batch_{std::chrono::steady_clock::time_point{}};
};

void SendDiagnostic(const DB_ENV* env, const char* prefix, const char* message) {
    if (message != nullptr) {
        try {
            Record record{
                RecordKind::Diagnostic, 0,
                prefix != nullptr ? std::string(prefix) + ": " + message : std::string(message)};
            auto* findings = env != nullptr ? static_cast<RecordBatch*>(env->app_private) : nullptr;
            if (findings != nullptr) {
                findings->Add(record);
            } else {
                WriteOutput(EncodeRecord(record));
            }
        } catch (...) {
        }
    }
}

std::uint32_t Swapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The metadata page's header, which stays readable without the password: the magic number
// where every access method keeps it, 12 bytes into the first page, the page size at 20, the
// page's encryption byte (the algorithm, 0 for none) at 24, and the flags at 48.
struct MetadataStart {
    std::uint32_t magic = 0, pageSize = 0, flags = 0;
};

void ReadMetadataStart(const std::string& path, Record& kind, MetadataStart& start) {
    char bytes[52] = {};
    const std::size_t read = ReadFileStart(path, bytes, sizeof bytes);
    if (read >= 16) {
        std::memcpy(&kind.magic, bytes + 12, sizeof kind.magic);
        start.magic = kind.magic;
    }
    if (read >= 25) {
        kind.encryption = static_cast<unsigned char>(bytes[24]);
        std::memcpy(&start.pageSize, bytes + 20, sizeof start.pageSize);
    }
    if (read == sizeof bytes) {
        std::memcpy(&start.flags, bytes + 48, sizeof start.flags);
    }
}

// The kind an encrypted file's header names, which the library, given no password, cannot
// open: the access method by its magic number, a recno by the B-tree's recno flag.
void KindFromHeader(const MetadataStart& start, Record& kind) {
    constexpr std::uint32_t kRecnoFlag = 0x2;
    const struct {
        std::uint32_t magic;
        DBTYPE type;
    } kinds[] = {{DB_BTREEMAGIC, DB_BTREE},
                 {DB_HASHMAGIC, DB_HASH},
                 {DB_QAMMAGIC, DB_QUEUE},
                 {DB_HEAPMAGIC, DB_HEAP}};
    for (const auto& known : kinds) {
        if (start.magic != known.magic && start.magic != Swapped(known.magic)) {
            continue;
        }
        const bool swapped = start.magic != known.magic;
        const std::uint32_t flags = swapped ? Swapped(start.flags) : start.flags;
        kind.code = known.type == DB_BTREE && (flags & kRecnoFlag) != 0 ? DB_RECNO : known.type;
        kind.pageSize = swapped ? Swapped(start.pageSize) : start.pageSize;
        kind.swapped = swapped;
        return;
    }
}

// A handle given the password, when there is one, before its open.
int CreateHandle(DB** db, const Secret& password) {
    int result = db_h::db_create(db, nullptr, 0);
    if (result == 0 && !password.Empty()) {
        result = (*db)->set_encrypt(*db, password.CString(), DB_ENCRYPT_AES);
    }
    return result;
}

void ServeIdentify(const std::string& path, const Secret& password) {
    Record kind{RecordKind::Kind, DB_UNKNOWN, ""};
    MetadataStart start;
    ReadMetadataStart(path, kind, start);
    DB* db = nullptr;
    if (CreateHandle(&db, password) == 0) {
        db->set_errcall(db, SendDiagnostic);
        DBTYPE type = DB_UNKNOWN;
        std::uint32_t pageSize = 0;
        int swapped = 0;
        if (db->open(db, nullptr, path.c_str(), nullptr, DB_UNKNOWN, DB_RDONLY, 0) == 0 &&
            db->get_type(db, &type) == 0) {
            kind.code = type;
            kind.opened = true;
            db->get_pagesize(db, &pageSize);
            db->get_byteswapped(db, &swapped);
            kind.pageSize = pageSize;
            kind.swapped = swapped != 0;
        }
    }
    if (db != nullptr) {
        db->close(db, 0);
    }
    if (kind.code == DB_UNKNOWN && kind.encryption != 0) {
        KindFromHeader(start, kind);
    }
    WriteOutput(EncodeRecord(kind));
}

void ServeVerify(const std::string& path, const Secret& password) {
    try {
        DB* db = nullptr;
        db_h::CheckDbResult(db_h::db_create(&db, nullptr, 0));
        db->set_errcall(db, SendDiagnostic);
        if (!password.Empty()) {
            if (const int result = db->set_encrypt(db, password.CString(), DB_ENCRYPT_AES)) {
                db->close(db, 0);
                db_h::CheckDbResult(result);
            }
        }
        // Its temporary file goes to the report's own folder, the only one it may write in.
        if (const std::string folder = TemporaryFolder(); !folder.empty()) {
            db_h::CheckDbResult(db->dbenv->set_tmp_dir(db->dbenv, folder.c_str()));
        }
        // The verifier opens the file read-only itself, and frees the handle whatever it finds:
        // the handle is not touched again.
        int result = 0;
        {
            const BatchedFindings findings(db->dbenv);
            result = db->verify(db, path.c_str(), nullptr, nullptr, 0);
        }
        db_h::CheckDbResult(result);
        Send(RecordKind::Finished);
    } catch (const Error& e) {
        Send(RecordKind::Failed, e.what(), e.Code());
    }
}

// What the report's file holds in KiB (at least 1), and when to say next how much of it has been
// read.
bool sayProgress = true;
std::uint32_t progressTotalKiB = 1;
std::chrono::steady_clock::time_point nextProgress;

void SendProgress(std::uint64_t bytesRead) {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextProgress) {
        return;
    }
    nextProgress = now + std::chrono::milliseconds(kProgressEveryMs);
    Record record{RecordKind::Progress, 0, ""};
    record.totalKiB = progressTotalKiB;
    // A page read twice (the metadata page, a named database's list) counts twice: never past
    // the whole.
    record.doneKiB =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesRead >> 10, progressTotalKiB));
    try {
        WriteOutput(EncodeRecord(record));
    } catch (...) {
        // a window that has gone ends the worker by other means
    }
}

void SayProgressAsTheLibraryReads(std::uint64_t size) {
    progressTotalKiB =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>((size + 1023) >> 10, 1, UINT32_MAX));
    nextProgress =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kProgressEveryMs);
    OnPageReads(sayProgress ? SendProgress : nullptr);
}

void ServeReport(const std::string& path, const Secret& password) {
    RecordLines pane;
    try {
        // The fastest read for the file, by its kind and size, both taken from what the worker
        // holds of it (once confined it names no path); a file that is not there or not a
        // database is found out by the report itself.
        Record first{RecordKind::Kind, DB_UNKNOWN, ""};
        MetadataStart start;
        ReadMetadataStart(path, first, start);
        const std::uint64_t size = ReportFileSize(path);
        const ReadMode mode = ChooseReadMode(start.magic, start.flags, size, ReportMapSize());
        SetReadMode(mode);
        SayProgressAsTheLibraryReads(size);
        ReportReportable(
            path, pane, [](const std::string& line) { Send(RecordKind::Diagnostic, line); },
            password, ReadableExtentFiles, mode == ReadMode::LibraryMap ? ReportMapSize() : 0);
        Send(RecordKind::Finished);
    } catch (const Error& e) {
        Send(RecordKind::Failed, e.what(), e.Code());
    } catch (const std::exception& e) {
        Send(RecordKind::Failed, e.what());
    }
}

// The answer to a request refused before the file is read: an unknown kind, or the reason.
void Refuse(RecordKind request, const Error& refusal) {
    if (request == RecordKind::Identify) {
        WriteOutput(EncodeRecord({RecordKind::Kind, DB_UNKNOWN, ""}));
    } else {
        Send(RecordKind::Failed, refusal.what(), refusal.Code());
    }
}

}  // namespace

bool ReadRequest(Request& request) {
    Secret input;
    return ReadInput(input, MaxRequestBytes()) &&
           DecodeRequest(input.View(), request.kind, request.path, request.password);
}

bool StartWorker(int argc, char** argv, Request& request) {
    GuardWorker(argc, argv);
    return ReadRequest(request);
}

std::optional<Error> LoadWorkerLibrary() {
    try {
        db_h::LoadDbLibrary();
        InstallPageReads();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

bool ConfineAndNameMissingLayers(const Request& request) {
    const std::string& path = request.path;
    const std::vector<std::string> missing = ConfineWorker(path);
    for (const std::string& layer : missing) {
        Send(RecordKind::Unconfined, layer);
    }
    for (const std::string& layer : missing) {
        if (!RunsWithout(layer)) {
            Refuse(request.kind, Error(WorkerUnconfinedMessage(path, layer)));
            return false;
        }
    }
    return true;
}

void SayProgress(bool say) {
    sayProgress = say;
}

void Serve(Request& request, const std::optional<Error>& loadFailure) {
    const std::string& path = request.path;
    std::optional<Error> refusal = loadFailure;
    if (!refusal) {
        try {
            // Before anything opens the file: a named pipe put in its place would hold the open.
            CheckReportable(path);
        } catch (const Error& e) {
            refusal = e;
        }
    }
    if (refusal) {
        Refuse(request.kind, *refusal);
    } else if (request.kind == RecordKind::Identify) {
        ServeIdentify(path, request.password);
    } else if (request.kind == RecordKind::Verify) {
        ServeVerify(path, request.password);
    } else {
        ServeReport(path, request.password);
    }
    request.password.Wipe();
}
