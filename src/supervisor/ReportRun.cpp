/*
 * Runs one report on a database file through a chain of workers and turns the outcome into pane
 * lines or a single Error. The constructor checks the file and starts the first worker; Step hands
 * each arriving record to Take and, when a worker is done, moves on from Report, perhaps through
 * Identify and Verify, to Ended. The phases leave their findings in shared members, from which
 * FinishReport builds the failure's details. A caller steps until Step returns false, then calls
 * Result, which throws the failure if there is one.
 */
#include "ReportRun.h"

#include <algorithm>
#include <cerrno>

#include "Error.h"
#include "FileIdentity.h"
#include "PaneLine.h"
#include "Progress.h"
#include "ReportBounds.h"
#include "ReportSteps.h"
#include "Reportable.h"
#include "RequestWorker.h"
#include "RunMessages.h"
#include "TimeLimit.h"

namespace {

// A database's metadata page that says it is encrypted: a magic number the library writes and
// an encryption algorithm.
bool EncryptedDatabase(std::uint32_t magic, std::uint32_t encryption) {
    return encryption != 0 && AccessMethodMagic(magic);
}

// Empty parts are left out, so a detail that is missing leaves no blank line: "a", "" and "b" give
// "a\nb".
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

// The password is kept as a pointer and handed to each later worker, so it must outlive the run.
// Once the constructor returns, the first worker has been started.
ReportRun::ReportRun(const std::string& path, TextLines& pane, const Secret* password)
    : path_(path), pane_(pane), password_(password), startedAt_(Clock::now()) {
    pane_.Clear();
    try {
        CheckReportable(path_);
        std::error_code ignored;
        startSize_ = std::filesystem::file_size(path_, ignored);
        // On failure file_size returns the greatest value of its type, which would pass for an
        // enormous file in the time limit and in the verifier's size bound.
        if (startSize_ == static_cast<std::uintmax_t>(-1)) {
            startSize_ = 0;
        }
        // Size, time and identity are noted before the worker starts, because ReportEnded compares
        // them with the file's after a crash to see whether it changed meanwhile.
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
    // Asked first, as it throws for Ended, before phase_ or worker_ is touched.
    const RecordKind request = Request(phase);
    phase_ = phase;
    // This assignment destroys the previous worker, so its exit code, output and ending must be
    // read before Start is called. If the new one cannot be made, Step catches the Error and ends
    // the report with what is known.
    worker_ = std::make_unique<RequestWorker>(request, path_, password_, startSize_, limit);
    ++workersStarted_;
    for (const std::string& layer : worker_->Unconfined()) {
        TakeUnconfined(layer);
    }
}

// The handle is the current worker's: ask again after each Step, which may have put another worker
// in place.
std::intptr_t ReportRun::WaitHandle() const {
    return worker_->WaitHandle();
}

// Returns true as long as the report goes on, including the step in which one worker ends and the
// next is started; false once the phase is Ended.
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

// Counts what the window reads of a worker and keeps of its answer: a record past a bound
// raises Error.
void ReportRun::CheckBounds(const Record& record) {
    // Tested before TakeUnconfined looks for repeats: once kMaxUnconfined layers are kept, a
    // further record is refused even if it names one of them.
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
        // The sum runs over all phases and is not set back by Start, so the later workers' layer
        // names and failure texts count against the same bound.
        reportBytes_ += record.text.size();
        if (reportBytes_ > kMaxReportBytes) {
            throw Error("too much text");
        }
    }
    if (record.kind == RecordKind::Progress && phase_ == Phase::Report) {
        // Of the one file, never back, and no more often than a worker that reads for the
        // longest time limit says it.
        const auto bound = kMaxProgressRecordsPerSecond * static_cast<std::size_t>(limit_.count());
        // The first total that is not 0 is binding, and the done part may stand still but not
        // shrink: after 100 of 500, another 100 of 500 passes, while 99 of 500 or 200 of 600
        // raises.
        if (++progressRecords_ > bound ||
            (totalKiB_ != 0 && (record.totalKiB != totalKiB_ || record.doneKiB < doneKiB_))) {
            throw Error("a progress out of order");
        }
    }
}

// Whether the record is the answer's last.
bool ReportRun::Take(const Record& record) {
    // Comes before everything else, so that a record past a bound is neither shown nor kept.
    CheckBounds(record);
    if (record.kind == RecordKind::Unconfined) {
        TakeUnconfined(record.text);
        return false;
    }
    // In the other phases a Progress record finds no case below and ends at the throw, as does any
    // kind its phase does not expect.
    if (record.kind == RecordKind::Progress && phase_ == Phase::Report) {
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
                    // The code is kept with the text because later steps decide by it: ReportEnded
                    // passes it to AfterReport, and the Identify phase compares it with EINVAL.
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
                // Read and dropped: the details carry the diagnostics of the report's worker and
                // the verifier's lines.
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
                    // Kept apart from failure_, which stays the report's own reason. VerifyEnded
                    // takes a complete answer without this record as a sound file.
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
    // These tests also guard ProgressShare: a total of 0 never reaches the division in
    // ProgressPercent, and as done is below the total, the share is 99 at most.
    if (phase_ != Phase::Report || totalKiB_ == 0 || doneKiB_ >= totalKiB_ ||
        Clock::now() - startedAt_ < kProgressAfter) {
        return {};
    }
    return ProgressLine(doneKiB_, totalKiB_);
}

int ReportRun::ProgressShare() const {
    // -1 means nothing to show, since 0 is a real share: 1 of 500 KiB rounds down to it.
    return ProgressText().empty() ? -1 : ProgressPercent(doneKiB_, totalKiB_);
}

// Settles failure_ from the way the worker ended, gathers the facts AfterReport decides by, and
// goes to the phase it names.
void ReportRun::ReportEnded() {
    // The verifier's time is counted from here, so what Identify uses is taken off it.
    failedAt_ = std::chrono::steady_clock::now();
    const WorkerEnd ended = worker_->Ended();
    ReportEnding ending;
    ending.worker = ended;
    // Read before the switch below, which may put another Error in place of the worker's own
    // refusal.
    if (failure_) {
        ending.refused = failure_->Code();
    }
    workerOutput_ = worker_->ErrorOutput();
    // Joined sets the breaks between the details' parts; one left at the end here would show as a
    // blank line.
    while (!workerOutput_.empty() &&
           (workerOutput_.back() == '\n' || workerOutput_.back() == '\r')) {
        workerOutput_.pop_back();
    }
    switch (ended) {
        case WorkerEnd::Answered:
            // The answer's records tell the outcome; the error output goes into the details only
            // when the answer is incomplete.
            workerOutput_.clear();
            break;
        case WorkerEnd::Crashed: {
            // Another file put in its place (a rename) may have the same size and time.
            std::error_code ignored;
            // A file that is gone counts as changed too: file_size then returns its greatest
            // value, which startSize_ never holds. Two unknown identities compare equal and so do
            // not count as a change.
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
    // One line received is enough, even if the report failed after it.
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

void ReportRun::IdentifyEnded() {
    IdentifyEnding ending;
    ending.stopped = worker_->Ended() == WorkerEnd::Stopped;
    // If the worker ended without a Kind record, magic_ and encrypted_ were not set by this phase,
    // and AfterIdentify decides on their initial values.
    ending.magic = magic_;
    ending.encrypted = encrypted_;
    // Both are needed, as identifiedOpen_ alone does not tell whether a password was given.
    ending.readable = PasswordGiven() && identifiedOpen_;
    if (AfterIdentify(ending) == NextStep::Verify) {
        StartVerifyOrFinish();
        return;
    }
    FinishReport();
}

void ReportRun::StartVerifyOrFinish() {
    // The shift turns MiB into bytes, so a bound of 1 would be 1,048,576. A file of exactly the
    // bound is still verified, and the full size counts here, holes included.
    if (startSize_ > (kVerifyBoundMiB << 20)) {
        verdict_ = VerifierNotRunLine(kVerifyBoundMiB, path_);
        FinishReport();
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        failedAt_ + kVerifyWait - std::chrono::steady_clock::now());
    // With a wait of 30 s, say, and 4 s gone since the failure, the verifier would get 26 s. When
    // nothing is left it gets 1 ms, so that no zero or negative limit is passed on.
    Start(Phase::Verify, std::max(left, std::chrono::milliseconds(1)));
}

// Writes only verdict_, one of the details' parts: however the verification goes, the report's own
// failure stays the message.
void ReportRun::VerifyEnded() {
    switch (worker_->Ended()) {
        case WorkerEnd::Answered:
            if (!verifierFailure_) {
                verdict_ = VerifiedSoundLine();
            } else {
                std::string found = verifierLines_.Text();
                // A verifier that failed without a line of its own still gives a reason, its
                // failure text cut to kMaxDiagnosticBytes.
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

// False until the report has ended and failed; an encrypted file that Identify did open asks for
// no password, whatever else went wrong.
bool ReportRun::NeedsPassword() const {
    return phase_ == Phase::Ended && failure_ && encrypted_ && !identifiedOpen_;
}

// Whenever this is true NeedsPassword is true as well, so a caller that tells a missing password
// from a wrong one has to ask this.
bool ReportRun::WrongPassword() const {
    return NeedsPassword() && PasswordGiven();
}

void ReportRun::FinishReport() {
    // Set before the texts are built: WrongPassword below goes through NeedsPassword, which is
    // false in any other phase.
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
        // Waits for nothing and lets the stopped worker's ending be handled here if it is ready.
        // The report may not be over yet, so the caller goes on stepping until Step returns false.
        Step(0);
    }
}

// Meant for after Step has returned false: earlier, failure_ may be unset or still lack the
// details FinishReport adds.
void ReportRun::Result() const {
    if (failure_) {
        throw *failure_;
    }
}

// Holds the calling thread until the report has ended. The lines that arrived are in the pane even
// when Result then throws.
void ReportInWorker(const std::string& path, TextLines& pane, const Secret* password) {
    ReportRun run(path, pane, password);
    while (run.Step(-1)) {
    }
    run.Result();
}
