// The report's worker: reads one request from its input (report, identify or verify a file),
// answers it through the library and writes what it finds as records to its output. It runs
// for one request; whatever the library does to it ends it alone.
#include "Worker.h"
#include "WorkerSystem.h"

int main(int argc, char** argv) {
    GuardWorker(argc, argv);
    RecordKind request = RecordKind::Path;
    std::string path;
    if (!ReadRequest(request, path)) {
        return 3;
    }
    Serve(request, path);
    return 0;
}
