// The report's worker as shipped but without its progress records, for the benchmark of what
// saying how far a report has come costs.
#include "Worker.h"

int main(int argc, char** argv) {
    Request request;
    if (!StartWorker(argc, argv, request)) {
        return 3;
    }
    const std::optional<Error> loadFailure = LoadWorkerLibrary();
    SayProgress(false);
    if (ConfineAndNameMissingLayers(request)) {
        Serve(request, loadFailure);
    }
    return 0;
}
