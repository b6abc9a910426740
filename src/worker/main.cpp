// The report's worker: reads one path from its input, reports the file through the library and
// writes what it finds as records to its output. It runs for one report; whatever the library
// does to it ends it alone.
#include "Worker.h"
#include "WorkerSystem.h"

int main(int argc, char** argv) {
    GuardWorker(argc, argv);
    std::string path;
    if (!ReadRequest(path)) {
        return 3;
    }
    ServeReport(path);
    return 0;
}
