// The window while a report runs in its worker: the events go on, Escape stops the report,
// Exit ends the worker with the window, and a click meanwhile starts nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>

#include "DbFixtures.h"
#include "KillerFiles.h"
#include "RunMessages.h"
#include "TimeLimit.h"
#include "Unit1.h"
#include "WindowDriver.h"
#include "db_h.h"

static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

class RunningReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Long enough to tell a stop from the limit, short of the test's own time limit.
        setenv("QUILLMERE_REPORT_TIME_LIMIT", "30", 1);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        for (const killers::KillerFile& killer : killers::Table()) {
            if (killer.loops) {
                killer.make(looping);
            }
        }
        fixtures::MakeBtree(good, {.keys = 321});
    }
    void TearDown() override { unsetenv("QUILLMERE_REPORT_TIME_LIMIT"); }

    QStringList Pane() const { return form.ui.Memo->toPlainText().split('\n'); }

    fixtures::TempDir dir;
    const fs::path looping = dir / "looping.db";
    const fs::path good = dir / "good.db";
    TForm1 form;
};

TEST_F(RunningReportTest, EscapeStopsTheReportWhileTheWindowGoesOn) {
    int ticks = 0;
    QTimer events;
    QObject::connect(&events, &QTimer::timeout, [&] { ++ticks; });
    events.start(20);

    ModalDriver driver;
    int dialogs = 0;
    driver.On<QFileDialog>([&](QFileDialog* dialog) {
        ++dialogs;
        dialog->reject();
    });
    SeenBox seen;
    driver.ReadErrorBox(seen);
    int ticksAtStop = 0;
    QTimer::singleShot(300, &form, [&] { QTest::mouseClick(form.ui.btn1, Qt::LeftButton); });
    QTimer::singleShot(600, &form, [&] {
        ticksAtStop = ticks;
        QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
    });
    form.OpenGivenFiles({looping.string()});

    EXPECT_GT(ticksAtStop, 10) << "the window's events stopped while the report ran";
    EXPECT_EQ(dialogs, 0) << "a click during the report opened the dialog";
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(ReportStoppedMessage(looping.string()) + "."));
    EXPECT_EQ(Pane(), QStringList({Q("Opened: " + looping.string()), ""}));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the worker was left behind";

    // Afterwards Escape does nothing, and the next file is reported whole.
    QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    SeenBox none;
    ModalDriver after;
    after.ReadErrorBox(none);
    form.OpenGivenFiles({good.string()});
    EXPECT_EQ(none.count, 0) << none.text.toStdString();
    EXPECT_EQ(Pane().size(), 23);
    EXPECT_EQ(Pane()[5], "nkeys        321");
}

TEST_F(RunningReportTest, ExitDuringAReportEndsItWithTheWindowAndNoBoxComes) {
    QApplication::setQuitOnLastWindowClosed(false);  // the next test still needs the loop
    ModalDriver driver;
    SeenBox seen;
    driver.ReadErrorBox(seen);
    std::chrono::steady_clock::time_point clicked;
    QTimer::singleShot(300, &form, [&] {
        clicked = std::chrono::steady_clock::now();
        form.ui.btn2->click();
    });
    form.OpenGivenFiles({looping.string()});
    // At once, not at the report's time limit of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(10));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the worker was left behind";
    QApplication::setQuitOnLastWindowClosed(true);
}

// The program's run with a file named on the command line: Exit or the close box during that
// report ends the program, at once, as during any other report.
struct EndingRow {
    const char* description;
    void (*end)(TForm1& window);
};
void PrintTo(const EndingRow& row, std::ostream* os) {
    *os << row.description;
}

class CommandLineReportTest : public RunningReportTest,
                              public ::testing::WithParamInterface<EndingRow> {};

TEST_P(CommandLineReportTest, EndingTheWindowDuringItEndsTheProgram) {
    form.hide();  // the run's own window is the last one
    ModalDriver driver;
    SeenBox seen;
    driver.ReadErrorBox(seen);
    // The run's window, once its report has shown the file's first line and runs on.
    std::chrono::steady_clock::time_point ended;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<TForm1*>(widget);
            if (window != nullptr && window != &form && window->isVisible() &&
                window->ui.Memo->toPlainText().startsWith("Opened: ")) {
                watch.stop();
                QTimer::singleShot(500, window, [&ended, window] {
                    ended = std::chrono::steady_clock::now();
                    GetParam().end(*window);
                });
            }
        }
    });
    watch.start(20);
    // Only a run that does not end by itself meets this.
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] {
        ADD_FAILURE() << "the program's loop went on with no window";
        QCoreApplication::exit(3);
    });
    hang.start(20000);
    const int code = RunMainWindow({looping.string()});
    hang.stop();
    EXPECT_EQ(code, 0);
    ASSERT_NE(ended, std::chrono::steady_clock::time_point()) << "the report did not start";
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(10));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the worker was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineReportTest,
    ::testing::Values(EndingRow{"Exit", [](TForm1& window) { window.ui.btn2->click(); }},
                      EndingRow{"CloseBox",
                                [](TForm1& window) { window.windowHandle()->close(); }}),
    [](const auto& info) { return std::string(info.param.description); });

// The time limit that ships: a file the library loops on is ended at it, and the window
// says so.
TEST_F(RunningReportTest, TheShippedTimeLimitEndsAnEndlessReport) {
    unsetenv("QUILLMERE_REPORT_TIME_LIMIT");
    // A file under 100 MiB on the disk: 25 s.
    ASSERT_LT(fs::file_size(looping), std::uintmax_t{100} << 20);
    const std::chrono::seconds limit(25);
    ModalDriver driver;
    SeenBox seen;
    driver.ReadErrorBox(seen);
    QTimer::singleShot(limit + std::chrono::seconds(10), &form, [&] {
        ADD_FAILURE() << "the time limit did not end the report";
        QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
    });
    form.OpenGivenFiles({looping.string()});
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(TimeLimitMessage(looping.string(), limit) + "."));
    EXPECT_EQ(Pane(), QStringList({Q("Opened: " + looping.string()), ""}));
}

}  // namespace
