// The report's worker without its confinement, as it was before it had one, for the benchmark
// of what the confinement costs: the same start, library and answer, nothing applied.
#include "Error.h"
#include "Worker.h"
#include "WorkerSystem.h"

int main(int argc, char** argv) {
    GuardWorker(argc, argv);
    try {
        LoadWorkerLibrary();
    } catch (const Error&) {
    }
    RecordKind request = RecordKind::Path;
    std::string path;
    if (!ReadRequest(request, path)) {
        return 3;
    }
    Serve(request, path);
    return 0;
}
