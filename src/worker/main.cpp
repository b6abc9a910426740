// The report's worker: reads one request from its input (report, identify or verify a file),
// answers it through the library and writes what it finds as records to its output. It runs
// for one request; whatever the library does to it ends it alone. It loads the library and
// reads the request, then confines itself, then opens the file.
#include "Error.h"
#include "ReportRecord.h"
#include "Worker.h"
#include "WorkerSystem.h"

int main(int argc, char** argv) {
    GuardWorker(argc, argv);
    try {
        LoadWorkerLibrary();
    } catch (const Error&) {
        // said in the answer
    }
    RecordKind request = RecordKind::Path;
    std::string path;
    if (!ReadRequest(request, path)) {
        return 3;
    }
    for (const std::string& layer : ConfineWorker(path)) {
        WriteOutput(EncodeRecord({RecordKind::Unconfined, 0, layer}));
    }
    Serve(request, path);
    return 0;
}
