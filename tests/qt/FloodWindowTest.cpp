// The window against a worker that floods it (the test build of the worker, beside this
// program): its events go on, the box comes within seconds saying why, its memory stays
// bounded, and the next file is reported whole.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

#include "DbFixtures.h"
#include "ErrorBox.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "Unit1.h"
#include "WindowDriver.h"
#include "WorkerMessages.h"
#include "db_h.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string FailureText() {  // as the worker builds it
    std::string text = "Error #1: ";
    while (text.size() < kMaxRecordText) {
        text += "the failure's text goes on. ";
    }
    return text.substr(0, kMaxRecordText);
}

struct FloodCase {
    std::string description;
    std::function<std::string(const std::string& path)> message;
    int paneLines = -1;  // -1: any
    int timeLimit = 30;  // seconds
};
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<FloodCase> FloodCases() {
    return {
        {"diagnostics",
         [](const std::string& p) { return LibraryStoppedMessage(p, "a segmentation fault"); }, 1},
        {"unconfined",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "too many layers it ran without");
         },
         1},
        {"lines",
         [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too many lines"); },
         static_cast<int>(kMaxReportLines)},
        {"failure", [](const std::string&) { return FailureText(); }, 1},
        {"records",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a line of 65520 bytes");
         },
         1},
        {"stderr",
         [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); }, 1, 2},
        {"held", [](const std::string& p) { return WorkerHeldOnMessage(p, kExitGraceMs); }, 1},
        {"orphan", [](const std::string& p) { return WorkerEndedEarlyMessage(p, 9); }, 1},
    };
}

class FloodWindowTest : public ::testing::TestWithParam<FloodCase> {
  protected:
    void SetUp() override {
        setenv("QUILLMERE_REPORT_TIME_LIMIT", std::to_string(GetParam().timeLimit).c_str(), 1);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        fixtures::MakeBtree(good, {.keys = 321});
    }
    void TearDown() override { unsetenv("QUILLMERE_REPORT_TIME_LIMIT"); }

    QStringList Pane() const { return form.ui.Memo->toPlainText().split('\n'); }

    fixtures::TempDir dir;
    const fs::path good = dir / "good.db";
    TForm1 form;
};

TEST_P(FloodWindowTest, TheEventsGoOnTheBoxSaysWhyAndTheNextFileIsWhole) {
    const fs::path file = dir / ("fault-flood-" + GetParam().description);
    fixtures::WriteBytes(file, "");

    // A clock of 10 ms: how late it comes is how long the loop was held.
    fixtures::HeldClock held;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { held.Lap(); });
    clock.start(10);

    ModalDriver driver;
    SeenBox seen;
    Clock::time_point boxAt;
    driver.ReadErrorBox(seen, [&](QMessageBox*) { boxAt = Clock::now(); });
    const auto start = Clock::now();
    held.Restart();
    form.OpenGivenFiles({file.string()});
    clock.stop();
    const double peak = fixtures::PeakMemoryMiB();
    std::cout << "window flood " << GetParam().description << ": longest step "
              << held.Longest() << ", box after "
              << std::chrono::duration<double, std::milli>(boxAt - start).count()
              << " ms, peak memory " << peak << " MiB\n";

    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(ErrorBoxText(GetParam().message(file.string()))));
    if (GetParam().paneLines >= 0) {
        EXPECT_EQ(Pane().size(), GetParam().paneLines);
    }
    EXPECT_EQ(held.Overrun(), "") << "the window's events were held";
    EXPECT_LT(boxAt - start, std::chrono::seconds(8));
    EXPECT_LT(peak, 300.0);

    SeenBox none;
    ModalDriver after;
    after.ReadErrorBox(none);
    form.OpenGivenFiles({good.string()});
    EXPECT_EQ(none.count, 0) << none.text.toStdString();
    EXPECT_EQ(Pane().size(), 23);
    EXPECT_EQ(Pane()[5], "nkeys        321");
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodWindowTest, ::testing::ValuesIn(FloodCases()),
                         [](const auto& info) { return info.param.description; });

}  // namespace
