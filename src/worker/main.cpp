// The report's worker: reads one path from its input, reports the file through the library and
// writes the pane's lines, the library's diagnostics and the outcome as records to its output.
// It runs for one report; whatever the library does to it ends it alone.
#include "BtreeReport.h"
#include "Error.h"
#include "ReportRecord.h"
#include "WorkerSystem.h"
#include "db_h.h"

namespace {

void Send(RecordKind kind, const std::string& text = {}, int code = 0) {
    WriteOutput(EncodeRecord({kind, code, text}));
}

class RecordLines : public TextLines {
  public:
    void Clear() override {}
    void Add(const std::string& line) override { Send(RecordKind::Line, line); }
};

}  // namespace

int main(int argc, char** argv) {
    GuardWorker(argc, argv);
    RecordReader input;
    input.Feed(ReadInput());
    std::optional<Record> request;
    try {
        request = input.Next();
    } catch (const Error&) {
    }
    if (!request || request->kind != RecordKind::Path) {
        return 3;
    }
    RecordLines pane;
    try {
        db_h::LoadDbLibrary();
        ReportBtreeStats(request->text, pane,
                         [](const std::string& line) { Send(RecordKind::Diagnostic, line); });
        Send(RecordKind::Finished);
    } catch (const Error& e) {
        Send(RecordKind::Failed, e.what(), e.Code());
    } catch (const std::exception& e) {
        Send(RecordKind::Failed, e.what());
    }
    return 0;
}
