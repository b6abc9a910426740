#include "ReportRun.h"

#include <db.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "Error.h"
#include "FileIdentity.h"
#include "PaneLine.h"
#include "Progress.h"
#include "ReportBounds.h"
#include "ReportSteps.h"
#include "Reportable.h"
#include "RunMessages.h"
#include "TimeLimit.h"

namespace {

// Recno keeps the B-tree's.
constexpr std::uint32_t kAccessMethodMagic[] = {DB_BTREEMAGIC, DB_HASHMAGIC, DB_QAMMAGIC,
                                                DB_HEAPMAGIC};

std::uint32_t Swapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// A magic number one of the library's access methods writes, in either byte order.
bool AccessMethodMagic(std::uint32_t magic) {
    for (const std::uint32_t known : kAccessMethodMagic) {
        if (magic == known || magic == Swapped(known)) {
            return true;
        }
    }
    return false;
}

// A database's metadata page that says it is encrypted: a magic number the library writes and
// an encryption algorithm.
bool EncryptedDatabase(std::uint32_t magic, std::uint32_t encryption) {
    return encryption != 0 && AccessMethodMagic(magic);
}

std::string Joined(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            text += (text.empty() ? "" : "\n") + part;
        }
    }
    return text;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// One worker on one request, with a time limit: its records as they come, then how it ended.
// Nothing here waits on the window's behalf beyond the wait a step is given: a worker that has
// ended its output is given a grace to exit over the steps that follow, and a killed one is
// waited for over them too, while the system frees what it held.
class RequestWorker {
  public:
    RequestWorker(RecordKind request, const std::string& path, const Secret* password,
                  std::uintmax_t size, std::chrono::milliseconds limit)
        // The worker runs in a folder of its own choosing: a relative path is this process's.
        : process_(WorkerProgramPath(), AbsolutePath(path), limit, size),
          deadline_(Clock::now() + limit) {
        // The request's bytes, password and all, are wiped once sent.
        static const Secret none;
        process_.SendAndClose(
            EncodeRequest(request, AbsolutePath(path), password != nullptr ? *password : none)
                .View());
    }

    // take gets each record and says whether it is the last one; false once ended.
    bool Step(int waitMs, const std::function<bool(const Record&)>& take) {
        if (ended_ != WorkerEnd::Running) {
            return false;
        }
        if (killedAs_) {
            AwaitKilled(waitMs);
            return ended_ == WorkerEnd::Running;
        }
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
        if (left.count() <= 0) {
            KillAs(WorkerEnd::TimedOut);
            return ended_ == WorkerEnd::Running;
        }
        const int wait = waitMs < 0 ? static_cast<int>(left.count())
                                    : static_cast<int>(std::min<long long>(waitMs, left.count()));
        if (graceEnd_) {
            AwaitExit(wait);
            return ended_ == WorkerEnd::Running;
        }
        try {
            // Records already in hand come first: no more is read, so that what is held stays
            // within a step's bytes.
            if (!more_ && !outputDone_) {
                const std::string bytes = process_.Read(exited_ ? 0 : wait, kMaxStepBytes);
                reader_.Feed(bytes);
                if (exited_) {
                    drainedAfterExit_ += bytes.size();
                }
                outputDone_ = process_.OutputEnded() ||
                              (exited_ && (bytes.empty() || drainedAfterExit_ >= kMaxReportBytes));
            }
            TakeRecords(take, now + std::chrono::milliseconds(kStepBudgetMs));
        } catch (const Error& e) {
            damage_ = e.what();
            KillAs(WorkerEnd::Damaged);
        }
        if (ended_ != WorkerEnd::Running || more_ || killedAs_) {
            return ended_ == WorkerEnd::Running;
        }
        if (!outputDone_) {
            // A worker that exited while something else holds its output open: what is in the
            // pipe is read, and the report ends there.
            exited_ = exited_ || process_.Wait(0).has_value();
            return true;
        }
        AfterOutput();
        return ended_ == WorkerEnd::Running;
    }

    // The user's stop ends the run at once: a killed worker is given a few milliseconds, what
    // a small one takes to be gone, and one the system is still taking down after them is put
    // away off the window's thread with the run. One already ended for another reason keeps it.
    void Stop() {
        if (ended_ == WorkerEnd::Running) {
            process_.Kill();
            process_.Wait(kStopWaitMs);
            ended_ = killedAs_.value_or(WorkerEnd::Stopped);
        }
    }

    WorkerEnd Ended() const { return ended_; }
    std::uint32_t ExitCode() const { return exitCode_; }
    const std::string& Damage() const { return damage_; }
    const std::string& ErrorOutput() const { return process_.ErrorOutput(); }
    std::intptr_t WaitHandle() const { return process_.WaitHandle(); }
    const std::vector<std::string>& Unconfined() const { return process_.Unconfined(); }

  private:
    void TakeRecords(const std::function<bool(const Record&)>& take, Clock::time_point budget) {
        more_ = false;
        while (ended_ == WorkerEnd::Running && !killedAs_) {
            if (Clock::now() >= budget) {
                more_ = true;  // the rest at the next step
                return;
            }
            const std::optional<Record> record = reader_.Next();
            if (!record) {
                return;
            }
            if (take(*record)) {
                KillAs(WorkerEnd::Answered);  // what the worker still does is of no use
            }
        }
    }

    // Kills it at once; the run ends once the system has taken it down, which may take a while
    // for a worker that held or mapped much, or at the bound, its remains then put away off the
    // window's thread.
    void KillAs(WorkerEnd why) {
        process_.Kill();
        killedAs_ = why;
        killedBound_ = Clock::now() + std::chrono::milliseconds(kKilledWaitMs);
        AwaitKilled(0);
    }

    void AwaitKilled(int waitMs) {
        std::optional<WorkerProcess::Exit> exit = process_.Wait(0);
        if (!exit && waitMs != 0) {
            const auto bound =
                std::chrono::duration_cast<std::chrono::milliseconds>(killedBound_ - Clock::now());
            const long long left = std::max<long long>(0, bound.count());
            exit = process_.Wait(
                static_cast<int>(waitMs < 0 ? left : std::min<long long>(waitMs, left)));
        }
        if (exit || Clock::now() >= killedBound_) {
            ended_ = *killedAs_;
        }
    }

    // The output ended before the last record: how the worker ended says why, once it has.
    void AfterOutput() {
        graceEnd_ = Clock::now() + std::chrono::milliseconds(kExitGraceMs);
        AwaitExit(0);
    }

    void AwaitExit(int waitMs) {
        std::optional<WorkerProcess::Exit> exit = process_.Wait(0);
        if (!exit && waitMs != 0) {
            // Only a caller that asked to wait (not a window) waits, and not past the grace.
            const auto grace =
                std::chrono::duration_cast<std::chrono::milliseconds>(*graceEnd_ - Clock::now());
            exit = process_.Wait(static_cast<int>(
                std::max<long long>(0, std::min<long long>(waitMs, grace.count()))));
        }
        if (!exit) {
            if (Clock::now() >= *graceEnd_) {
                graceEnd_.reset();
                KillAs(WorkerEnd::HeldOn);
            }
            return;
        }
        exitCode_ = exit->code;
        ended_ = exit->crashed         ? WorkerEnd::Crashed
                 : reader_.MidRecord() ? WorkerEnd::CutShort
                                       : WorkerEnd::EndedEarly;
    }

    // How long a killed worker is waited for before the run ends without it: the system frees
    // a GiB of its memory or a mapped 4 GiB in about half a second.
    static constexpr int kKilledWaitMs = 3000;
    // How long the user's stop waits for the killed worker, well within a step's 50 ms.
    static constexpr int kStopWaitMs = 20;

    WorkerProcess process_;
    RecordReader reader_;
    Clock::time_point deadline_;
    WorkerEnd ended_ = WorkerEnd::Running;
    bool more_ = false;        // records may be left in the reader
    bool exited_ = false;      // the worker has gone, its output still open
    bool outputDone_ = false;  // nothing more is read
    std::size_t drainedAfterExit_ = 0;
    std::optional<Clock::time_point> graceEnd_;
    std::optional<WorkerEnd> killedAs_;  // killed: how it ends once it is gone
    Clock::time_point killedBound_;
    std::uint32_t exitCode_ = 0;
    std::string damage_;
};

ReportRun::ReportRun(const std::string& path, TextLines& pane, const Secret* password)
    : path_(path), pane_(pane), password_(password), startedAt_(Clock::now()) {
    pane_.Clear();
    try {
        CheckReportable(path_);
        std::error_code ignored;
        startSize_ = std::filesystem::file_size(path_, ignored);
        if (startSize_ == static_cast<std::uintmax_t>(-1)) {
            startSize_ = 0;
        }
        startTime_ = std::filesystem::last_write_time(path_, ignored);
        const FileFacts facts = ReadFileFacts(path_);
        startIdentity_ = facts.identity;
        // The library's work follows the pages on the disk: a sparse file's holes cost it
        // nothing.
        limit_ =
            ReportTimeLimit(facts.allocated ? std::min(startSize_, *facts.allocated) : startSize_);
        Start(Phase::Report, limit_);
    } catch (const Error& e) {
        // The pane is empty: the details name the file.
        throw Error(e.what(), Joined({FileLine(path_), e.Details()}), e.Code());
    }
}

ReportRun::~ReportRun() = default;

RecordKind ReportRun::Request(Phase phase) {
    switch (phase) {
        case Phase::Report:
            return RecordKind::Report;
        case Phase::Identify:
            return RecordKind::Identify;
        case Phase::Verify:
            return RecordKind::Verify;
        case Phase::Ended:
            break;
    }
    throw Error("no worker for an ended report");
}

void ReportRun::Start(Phase phase, std::chrono::milliseconds limit) {
    const RecordKind request = Request(phase);
    phase_ = phase;
    worker_ = std::make_unique<RequestWorker>(request, path_, password_, startSize_, limit);
    ++workersStarted_;
    for (const std::string& layer : worker_->Unconfined()) {
        TakeUnconfined(layer);
    }
}

std::intptr_t ReportRun::WaitHandle() const {
    return worker_->WaitHandle();
}

bool ReportRun::Step(int waitMs) {
    if (phase_ == Phase::Ended) {
        return false;
    }
    if (worker_->Step(waitMs, [this](const Record& record) { return Take(record); })) {
        return true;
    }
    try {
        switch (phase_) {
            case Phase::Report:
                ReportEnded();
                break;
            case Phase::Identify:
                IdentifyEnded();
                break;
            case Phase::Verify:
                VerifyEnded();
                break;
            case Phase::Ended:
                break;
        }
    } catch (const Error&) {
        FinishReport();  // a worker that cannot start only takes the details' extra lines with it
    }
    return phase_ != Phase::Ended;
}

// Every worker of the report says the same; the details name each layer once.
void ReportRun::TakeUnconfined(const std::string& layer) {
    if (std::find(unconfined_.begin(), unconfined_.end(), layer) == unconfined_.end()) {
        unconfined_.push_back(layer);
    }
}

// Whether the record is the answer's last.
bool ReportRun::Take(const Record& record) {
    if (record.kind == RecordKind::Unconfined &&
        (unconfined_.size() >= kMaxUnconfined || record.text.size() > kMaxLayerName)) {
        throw Error("too many layers it ran without");
    }
    if (record.kind == RecordKind::Diagnostic && phase_ == Phase::Report) {
        // Not kept beyond their bound, but read: a worker that says too much is ended.
        diagnosticBytes_ += record.text.size();
        if (diagnosticBytes_ > kMaxDiagnosticStreamBytes) {
            throw Error("too much text");
        }
    }
    if (record.kind == RecordKind::Line || record.kind == RecordKind::Failed ||
        record.kind == RecordKind::Unconfined) {
        // What the window keeps of the report: the pane's lines, the failure's text.
        if (record.kind == RecordKind::Line && ++reportLines_ > kMaxReportLines) {
            throw Error("too many lines");
        }
        if (record.kind == RecordKind::Line && record.text.size() > kMaxLineBytes) {
            throw Error("a line of " + std::to_string(record.text.size()) + " bytes");
        }
        reportBytes_ += record.text.size();
        if (reportBytes_ > kMaxReportBytes) {
            throw Error("too much text");
        }
    }
    if (record.kind == RecordKind::Unconfined) {
        TakeUnconfined(record.text);
        return false;
    }
    if (record.kind == RecordKind::Progress && phase_ == Phase::Report) {
        // Of the one file, never back, and no more often than a worker that reads for the
        // longest time limit says it.
        const auto bound = kMaxProgressRecordsPerSecond * static_cast<std::size_t>(limit_.count());
        if (++progressRecords_ > bound ||
            (totalKiB_ != 0 && (record.totalKiB != totalKiB_ || record.doneKiB < doneKiB_))) {
            throw Error("a progress out of order");
        }
        doneKiB_ = record.doneKiB;
        totalKiB_ = record.totalKiB;
        return false;
    }
    switch (phase_) {
        case Phase::Report:
            switch (record.kind) {
                case RecordKind::Line:
                    pane_.Add(PaneLine(record.text, pane_.LineBytes()));
                    return false;
                case RecordKind::Diagnostic:
                    diagnostics_.Add(record.text);
                    return false;
                case RecordKind::Finished:
                    return true;
                case RecordKind::Failed:
                    failure_ = std::make_unique<Error>(record.text, "", record.code);
                    return true;
                default:
                    break;
            }
            break;
        case Phase::Identify:
            if (record.kind == RecordKind::Kind) {
                kindLine_ = KindLine(record.code, record.pageSize, record.swapped);
                identifiedOpen_ = record.opened;
                magic_ = record.magic;
                encrypted_ = EncryptedDatabase(record.magic, record.encryption);
                // The library read the file and refused it (a file it cannot read, it refuses
                // with the system's reason): without an access method's magic number, no
                // database of its.
                notDatabase_ = failure_ && failure_->Code() == EINVAL && !encrypted_ &&
                               !AccessMethodMagic(record.magic);
                return true;
            }
            if (record.kind == RecordKind::Diagnostic) {
                return false;
            }
            break;
        case Phase::Verify:
            switch (record.kind) {
                case RecordKind::Diagnostic:
                    verifierLines_.Add(record.text);
                    return false;
                case RecordKind::Finished:
                    return true;
                case RecordKind::Failed:
                    verifierFailure_ = std::make_unique<Record>(record);
                    return true;
                default:
                    break;
            }
            break;
        case Phase::Ended:
            break;
    }
    throw Error("a record of kind " + std::string(1, static_cast<char>(record.kind)) +
                " out of place");
}

std::string ReportRun::ProgressText() const {
    if (phase_ != Phase::Report || totalKiB_ == 0 || doneKiB_ >= totalKiB_ ||
        Clock::now() - startedAt_ < kProgressAfter) {
        return {};
    }
    return ProgressLine(doneKiB_, totalKiB_);
}

int ReportRun::ProgressShare() const {
    return ProgressText().empty() ? -1 : ProgressPercent(doneKiB_, totalKiB_);
}

NextStep AfterReport(const ReportEnding& ending) {
    const NextStep diagnose = ending.opened ? NextStep::Verify : NextStep::Identify;
    switch (ending.worker) {
        case WorkerEnd::Answered:
            if (!ending.refused || *ending.refused == 0) {
                return NextStep::EndReport;  // a whole report, or a failure not the library's
            }
            // The library refused the file: when it did not even open, say what it is.
            if (ending.opened) {
                return NextStep::Verify;
            }
            return ending.regularFile ? NextStep::Identify : NextStep::EndReport;
        case WorkerEnd::Crashed:
            return ending.changed ? NextStep::EndReport : diagnose;
        case WorkerEnd::TimedOut:
            return diagnose;
        case WorkerEnd::Running:
        case WorkerEnd::EndedEarly:
        case WorkerEnd::CutShort:
        case WorkerEnd::Damaged:
        case WorkerEnd::Stopped:
        case WorkerEnd::HeldOn:
            break;
    }
    return NextStep::EndReport;
}

void ReportRun::ReportEnded() {
    failedAt_ = std::chrono::steady_clock::now();
    const WorkerEnd ended = worker_->Ended();
    ReportEnding ending;
    ending.worker = ended;
    if (failure_) {
        ending.refused = failure_->Code();
    }
    workerOutput_ = worker_->ErrorOutput();
    while (!workerOutput_.empty() &&
           (workerOutput_.back() == '\n' || workerOutput_.back() == '\r')) {
        workerOutput_.pop_back();
    }
    switch (ended) {
        case WorkerEnd::Answered:
            workerOutput_.clear();
            break;
        case WorkerEnd::Crashed: {
            // Another file put in its place (a rename) may have the same size and time.
            std::error_code ignored;
            ending.changed = std::filesystem::file_size(path_, ignored) != startSize_ ||
                             std::filesystem::last_write_time(path_, ignored) != startTime_ ||
                             ReadFileFacts(path_).identity != startIdentity_;
            failure_ = std::make_unique<Error>(
                ending.changed ? FileChangedMessage(path_)
                               : LibraryStoppedMessage(path_, CrashCause(worker_->ExitCode())));
            break;
        }
        case WorkerEnd::TimedOut:
            failure_ = std::make_unique<Error>(TimeLimitMessage(path_, limit_));
            break;
        case WorkerEnd::Stopped:
            failure_ = std::make_unique<Error>(ReportStoppedMessage(path_));
            break;
        case WorkerEnd::Damaged:
            failure_ =
                std::make_unique<Error>(WorkerDamagedAnswerMessage(path_, worker_->Damage()));
            break;
        case WorkerEnd::CutShort:
            failure_ = std::make_unique<Error>(
                WorkerDamagedAnswerMessage(path_, "its last record is cut short"));
            break;
        case WorkerEnd::HeldOn:
            failure_ = std::make_unique<Error>(WorkerHeldOnMessage(path_, kExitGraceMs));
            break;
        case WorkerEnd::Running:
        case WorkerEnd::EndedEarly:
            failure_ = std::make_unique<Error>(WorkerEndedEarlyMessage(path_, worker_->ExitCode()));
            break;
    }
    ending.opened = reportLines_ != 0;
    std::error_code ignored;
    ending.regularFile = std::filesystem::is_regular_file(path_, ignored);
    switch (AfterReport(ending)) {
        case NextStep::Identify:
            Start(Phase::Identify, kVerifyWait);
            break;
        case NextStep::Verify:
            StartVerifyOrFinish();
            break;
        case NextStep::EndReport:
            FinishReport();
            break;
    }
}

NextStep AfterIdentify(const IdentifyEnding& ending) {
    // Encrypted, it is read only with its password: the verifier, given none or a wrong one,
    // would find every page damaged.
    if (ending.stopped || (ending.encrypted && !ending.readable)) {
        return NextStep::EndReport;
    }
    return AccessMethodMagic(ending.magic) ? NextStep::Verify : NextStep::EndReport;
}

void ReportRun::IdentifyEnded() {
    IdentifyEnding ending;
    ending.stopped = worker_->Ended() == WorkerEnd::Stopped;
    ending.magic = magic_;
    ending.encrypted = encrypted_;
    ending.readable = PasswordGiven() && identifiedOpen_;
    if (AfterIdentify(ending) == NextStep::Verify) {
        StartVerifyOrFinish();
        return;
    }
    FinishReport();
}

void ReportRun::StartVerifyOrFinish() {
    if (startSize_ > (kVerifyBoundMiB << 20)) {
        verdict_ = VerifierNotRunLine(kVerifyBoundMiB, path_);
        FinishReport();
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        failedAt_ + kVerifyWait - std::chrono::steady_clock::now());
    Start(Phase::Verify, std::max(left, std::chrono::milliseconds(1)));
}

void ReportRun::VerifyEnded() {
    switch (worker_->Ended()) {
        case WorkerEnd::Answered:
            if (!verifierFailure_) {
                verdict_ = VerifiedSoundLine();
            } else {
                std::string found = verifierLines_.Text();
                if (found.empty() && verifierFailure_) {
                    found = verifierFailure_->text.substr(0, kMaxDiagnosticBytes);
                }
                verdict_ = VerifierFoundHeading() + "\n" + found;
            }
            break;
        case WorkerEnd::Crashed:
            verdict_ = VerifierStoppedLine(CrashCause(worker_->ExitCode()), path_);
            break;
        case WorkerEnd::TimedOut:
            verdict_ = VerifierTimeLimitLine(kVerifyWait, path_);
            break;
        case WorkerEnd::Stopped:
            verdict_ = VerificationStoppedLine(path_);
            break;
        default:
            verdict_ = VerifierStoppedLine("an answer it could not finish", path_);
            break;
    }
    // What it found before it stopped is not lost.
    if (worker_->Ended() != WorkerEnd::Answered) {
        if (const std::string found = verifierLines_.Text(); !found.empty()) {
            verdict_ += "\n" + VerifierFoundBeforeHeading() + "\n" + found;
        }
    }
    FinishReport();
}

bool ReportRun::PasswordGiven() const {
    return password_ != nullptr && !password_->Empty();
}

bool ReportRun::NeedsPassword() const {
    return phase_ == Phase::Ended && failure_ && encrypted_ && !identifiedOpen_;
}

bool ReportRun::WrongPassword() const {
    return NeedsPassword() && PasswordGiven();
}

void ReportRun::FinishReport() {
    phase_ = Phase::Ended;
    if (failure_) {
        const std::string encryption = !encrypted_        ? ""
                                       : WrongPassword()  ? WrongPasswordLine()
                                       : !identifiedOpen_ ? EncryptedFileLine()
                                                          : "";
        *failure_ = Error(Joined({failure_->what(), encryption}),
                          Joined({FileLine(path_, notDatabase_), kindLine_, diagnostics_.Text(),
                                  workerOutput_, verdict_, UnconfinedLine(unconfined_)}),
                          failure_->Code());
    }
}

void ReportRun::Stop() {
    if (phase_ != Phase::Ended) {
        worker_->Stop();
        Step(0);
    }
}

void ReportRun::Result() const {
    if (failure_) {
        throw *failure_;
    }
}

void ReportInWorker(const std::string& path, TextLines& pane, const Secret* password) {
    ReportRun run(path, pane, password);
    while (run.Step(-1)) {
    }
    run.Result();
}
