// The report's worker as shipped but without its progress records, for the benchmark of what
// saying how far a report has come costs.
#include "Worker.h"

int main(int argc, char** argv) {
    RecordKind request = RecordKind::Report;
    std::string path;
    if (!StartWorker(argc, argv, request, path)) {
        return 3;
    }
    SayProgress(false);
    if (ConfineAndNameMissingLayers(request, path)) {
        Serve(request, path);
    }
    return 0;
}
