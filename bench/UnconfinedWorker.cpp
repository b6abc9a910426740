// The report's worker without its confinement, as it was before it had one, for the benchmark
// of what the confinement costs: the same start, library and answer, nothing applied.
#include "Worker.h"

int main(int argc, char** argv) {
    RecordKind request = RecordKind::Report;
    std::string path;
    if (!StartWorker(argc, argv, request, path)) {
        return 3;
    }
    Serve(request, path);
    return 0;
}
