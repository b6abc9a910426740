#include "Worker.h"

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

bool ReadRequest(std::string& path) {
    RecordReader input;
    input.Feed(ReadInput());
    try {
        std::optional<Record> request = input.Next();
        if (!request || request->kind != RecordKind::Path || input.MidRecord()) {
            return false;
        }
        path = std::move(request->text);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void ServeReport(const std::string& path) {
    RecordLines pane;
    try {
        db_h::LoadDbLibrary();
        ReportBtreeStats(path, pane,
                         [](const std::string& line) { Send(RecordKind::Diagnostic, line); });
        Send(RecordKind::Finished);
    } catch (const Error& e) {
        Send(RecordKind::Failed, e.what(), e.Code());
    } catch (const std::exception& e) {
        Send(RecordKind::Failed, e.what());
    }
}
