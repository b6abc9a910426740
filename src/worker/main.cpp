// The report's worker: reads one request from its input (report, identify or verify a file),
// answers it through the library and writes what it finds as records to its output. It runs
// for one request; whatever the library does to it ends it alone. It reads the request, loads
// the library, then confines itself, then opens the file.
#include "Worker.h"

int main(int argc, char** argv) {
    Request request;
    if (!StartWorker(argc, argv, request)) {
        return 3;
    }
    const std::optional<Error> loadFailure = LoadWorkerLibrary();
    if (ConfineAndNameMissingLayers(request)) {
        Serve(request, loadFailure);
    }
    return 0;
}
