#pragma once

// Windows: what the window starts the report's worker with, as data. The mechanisms beside
// (TokenWin32, JobWin32, LaunchWin32, TemporaryFolderWin32) read it; the worker adds the
// signed-images policy itself once its library is loaded (SignedImagesWin32.cpp), the one layer
// here that the worker applies.
// Each layer has the words the report's details name it by when this system refuses it.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace windows_policy {

// --- the job: the worker's end with the window's, and its limits ----------------------------

// The job ends the worker when the window's process ends, however it ends: its handle is the
// window's alone and closes with it. Without these the window takes no job at all...
inline constexpr DWORD kJobAlways =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
// ...but for a system that refuses the second: the worker's own handler ends it quietly on a
// crash too.
inline constexpr DWORD kJobLeast = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;

// The job's limits, each named for when the system refuses it; the others are kept.
struct JobLimit {
    DWORD flag;
    const char* layer;
};
inline constexpr JobLimit kJobLimits[] = {
    {JOB_OBJECT_LIMIT_ACTIVE_PROCESS, "the job's one-process limit"},
    {JOB_OBJECT_LIMIT_PROCESS_MEMORY, "the job's memory limit"},
    {JOB_OBJECT_LIMIT_PROCESS_TIME, "the job's processor-time limit"},
};
inline constexpr DWORD kJobProcesses = 1;

// The commit a report may make: its map's file pages are not counted, its copies of them are;
// a 32-bit worker maps 256 MiB at most.
inline constexpr std::uintmax_t kJobMapBound =
    sizeof(void*) == 4 ? std::uintmax_t{256} << 20 : std::uintmax_t{1} << 32;
inline constexpr std::uintmax_t kJobMemoryBeyondMap = std::uintmax_t{1} << 30;
constexpr SIZE_T JobMemoryLimit(std::uintmax_t fileSize) {
    return static_cast<SIZE_T>(std::min(fileSize, kJobMapBound) + kJobMemoryBeyondMap);
}

// The report's time limit as the job's processor time, in the system's 100 ns units; never
// none, which the system would take as no limit.
constexpr LONGLONG JobProcessorTime(std::chrono::milliseconds timeLimit) {
    return static_cast<LONGLONG>(std::max<long long>(timeLimit.count(), 1)) * 10000;
}

// Kept from the desktop: no handles of other processes' windows, no clipboard, no system or
// display settings, no global atoms, no desktops of its own, no ending of the session.
inline constexpr DWORD kJobDesktop = JOB_OBJECT_UILIMIT_ALL;
inline constexpr char kJobDesktopLayer[] = "the job's desktop limits";

// A worker that could not be put in a job of its own (its window's job takes no other and
// lets none go) lacks all of the job's layers, named once in their stead.
inline constexpr char kJobLayerPrefix[] = "the job's";
inline constexpr char kJobLayer[] =
    "a job of its own (one process, memory, processor-time and desktop limits, its end with "
    "the window)";

// --- the token: the window's own, less ---------------------------------------------------

// No privileges but the one every token keeps, to pass through folders; the groups that grant
// more than a user's for denial only; low integrity, so that it may write nothing of the
// user's and open no process of theirs.
inline constexpr wchar_t kTokenKeptPrivilege[] = L"SeChangeNotifyPrivilege";
inline constexpr const wchar_t* kTokenDenyOnlyGroups[] = {
    L"S-1-5-32-544",  // the administrators
};
inline constexpr DWORD kTokenIntegrity = SECURITY_MANDATORY_LOW_RID;
inline constexpr char kTokenLayer[] = "a restricted token";
inline constexpr char kIntegrityLayer[] = "low integrity";

// Once the library is loaded the worker opens nothing by name: its token's restricting SIDs are
// the NULL SID alone, which no file, folder, key or named object grants anything, so that each
// access check fails however the object's owner set it. It starts impersonating a token that
// grants what the window's own would at low integrity (restricted to all of its own SIDs, so
// that the system lets a restricted process take it), long enough for the loader and the
// library, and drops it before it reads the file (src/worker/WorkerSystemWin32.cpp).
inline constexpr wchar_t kTokenRestrictingSid[] = L"S-1-0-0";
inline constexpr char kRestrictingLayer[] = "the token's restricting SIDs";

// --- the report's files: opened by the window, handed as handles -----------------------------

// The file, and a queue's extent files beside it ("__dbq.NAME.N", N in digits), read-only and
// shared as the library shares them: others go on reading and writing them. An extent file is
// handed only where it is a file on the file's own volume: no link or other reparse point is
// followed, no folder, device or pipe is opened. At most this many extent files are handed;
// past them the library's open of any other extent file is refused (not taken as missing, which
// would give a report of part of the queue). The handles' values go on the worker's command
// line.
inline constexpr DWORD kFileAccess = GENERIC_READ;
inline constexpr DWORD kFileSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr char kExtentPrefix[] = "__dbq.";
inline constexpr std::size_t kMaxHandedExtents = 1024;
// The worker's own: the library's file calls pointed at its answers from those handles.
inline constexpr char kHandedFilesLayer[] =
    "the library's opens answered from the window's handles";

// The verifier's temporary files are kept in the worker's own memory, counted by the job's
// committed-memory limit, and at most this much together whatever the job (a write past it
// fails as on a full disk), at most kMaxVerifierFiles at once: a worker writes to no disk.
inline constexpr std::uintmax_t kVerifierFilesBound = std::uintmax_t{512} << 20;
inline constexpr std::size_t kMaxVerifierFiles = 8;

// --- the process: how it is started -------------------------------------------------------

// The mitigation policies that fit a worker that loads one library from the program's folder
// and makes no window: images only from the disk's own files, not from a share nor written at
// low integrity, system libraries from the system's folder, no extension points (hooks, the
// system's list of libraries loaded into every process), no fonts but the system's, heap
// corruption fatal, addresses randomised from the bottom.
inline constexpr DWORD64 kMitigations =
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_FONT_DISABLE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_HEAP_TERMINATE_ALWAYS_ON |
    PROCESS_CREATION_MITIGATION_POLICY_BOTTOM_UP_ASLR_ALWAYS_ON |
    (sizeof(void*) == 4 ? PROCESS_CREATION_MITIGATION_POLICY_DEP_ENABLE |
                              PROCESS_CREATION_MITIGATION_POLICY_SEHOP_ENABLE
                        : 0);
inline constexpr DWORD kChildProcessPolicy = PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;
// Policies an older system does not know are left out, and named.
inline constexpr char kMitigationsLayer[] = "the process mitigation policies";

// The worker's own, once its library is loaded: no image but the system's own signed ones may
// follow it, so that nothing planted beside the file or the program is loaded later.
inline constexpr char kSignedImagesLayer[] = "the signed-images policy";

// Suspended until it is in the job, so that it runs no instruction outside it; no console.
inline constexpr DWORD kCreation =
    CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;

// --- what it is given ----------------------------------------------------------------------

// Its whole environment: what the C run time and the library need. The window's system folder,
// and its own temporary folder under both names.
inline constexpr const wchar_t* kEnvironmentCopied[] = {L"SystemRoot"};
inline constexpr const wchar_t* kEnvironmentTemporary[] = {L"TEMP", L"TMP"};

// Its temporary folder, one per report in the user's temporary folder: low integrity may write
// into it and into what it holds, and nowhere else; the rest of its security is the user's
// temporary folder's. The verifier's temporary files are named in it but kept in the worker's
// memory, and with its restricting SIDs the worker's token opens nothing there by name.
inline constexpr wchar_t kFolderLabel[] = L"S:(ML;OICI;NW;;;LW)";
inline constexpr wchar_t kFolderPrefix[] = L"quillmere-report-";
inline constexpr char kFolderLayer[] = "a low-integrity temporary folder";

}  // namespace windows_policy
