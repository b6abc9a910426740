// The report's worker without its confinement, as it was before it had one, for the benchmark
// of what the confinement costs: the same start, library and answer, nothing applied.
#include "Worker.h"

int main(int argc, char** argv) {
    Request request;
    if (!StartWorker(argc, argv, request)) {
        return 3;
    }
    const std::optional<Error> loadFailure = LoadWorkerLibrary();
    Serve(request, loadFailure);
    return 0;
}
