// The report's worker: reads one request from its input (report, identify or verify a file),
// answers it through the library and writes what it finds as records to its output. It runs
// for one request; whatever the library does to it ends it alone. It loads the library and
// reads the request, then confines itself, then opens the file.
#include "Worker.h"

int main(int argc, char** argv) {
    Request request;
    if (!StartWorker(argc, argv, request)) {
        return 3;
    }
    if (ConfineAndNameMissingLayers(request)) {
        Serve(request);
    }
    return 0;
}
