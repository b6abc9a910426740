// The window against a worker that floods it (the test build of the worker, beside this
// program): its events go on, the box comes within seconds saying why, its memory stays
// bounded, and the next file is reported whole.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "DbFixtures.h"
#include "ErrorBox.h"
#include "ReportBounds.h"
#include "ReportRecord.h"
#include "RunMessages.h"
#include "Unit1.h"
#include "WindowDriver.h"
#include "db_h.h"

static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static_assert(kMaxReportLines == 25024);
static_assert(kExitGraceMs == 1000);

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

// Turns of the window's loop, told by calls that a thread of the test posts to it every 10 ms:
// how late each is handled is how long the loop was held, and the window's thread's processor
// time meanwhile is how much of it was its own work. (The toolkit runs its timers only once
// nothing else is ready, so a timer's lateness would measure the worker's output being ready.)
class LoopClock {
  public:
    explicit LoopClock(QObject& window) : window_(window) {
        pthread_getcpuclockid(pthread_self(), &windowThread_);
        poster_ = std::thread([this] {
            while (!stopped_) {
                const auto postedAt = Clock::now();
                timespec busy = {};
                clock_gettime(windowThread_, &busy);
                const auto busyAt =
                    std::chrono::seconds(busy.tv_sec) + std::chrono::nanoseconds(busy.tv_nsec);
                QMetaObject::invokeMethod(
                    &window_,
                    [this, postedAt, busyAt] {
                        held.Count(Clock::now() - postedAt, fixtures::ThreadBusyTime() - busyAt);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~LoopClock() { Stop(); }
    LoopClock(const LoopClock&) = delete;
    LoopClock& operator=(const LoopClock&) = delete;

    // The calls still posted are handled here: they hold this clock.
    void Stop() {
        stopped_ = true;
        if (poster_.joinable()) {
            poster_.join();
        }
        QCoreApplication::sendPostedEvents(&window_, QEvent::MetaCall);
    }

    fixtures::HeldClock held;

  private:
    QObject& window_;
    clockid_t windowThread_{};
    std::atomic<bool> stopped_{false};
    std::thread poster_;
};

struct FloodCase {
    std::string description;
    std::function<std::string(const std::string& path)> message;
    int paneLines = -1;  // -1: any
    int timeLimit = 30;  // seconds
    // What the worker leaves behind: the size of the file it is given, made sparse (its
    // bounds grow with it); stopped by the user (Escape) once it holds it; the folder the
    // window makes its temporary folders in.
    std::uintmax_t sparseSize = 0;
    bool stopAtHeld = false;
    std::string temporaryFolder = {};
    // For what a killed worker leaves behind: a step that waits on the system taking it down
    // does no work, so the bound is on how long the loop was held.
    bool leftBehind = false;
    // For text that costs the pane's layout the most: each step's work is bounded as the
    // window's own, under a turn of a screen's refresh or two.
    bool textLayout = false;
    std::string shownStart = {};  // how the pane's line of text starts
};
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<FloodCase> FloodCases() {
    const auto stopped = [](const std::string& p) { return ReportStoppedMessage(p); };
    const auto endedEarly = [](const std::string& p) { return WorkerEndedEarlyMessage(p, 0); };
    const auto timeLimit = [](const std::string& p) {
        return TimeLimitMessage(p, std::chrono::seconds(4));
    };
    return {
        // What a killed worker leaves for the window to put away.
        {"files", timeLimit, 1, 4, 0, false, "", true},
        {"memory", timeLimit, 3, 4, std::uintmax_t{1} << 30, false, "", true},
        {"memory_stopped", stopped, 3, 30, std::uintmax_t{1} << 30, true, "", true},
        {"mapped", stopped, 3, 30, std::uintmax_t{4} << 30, true, "", true},
        {"unlinked", stopped, 2, 30, 0, true, "", true},
        // Lines of nothing but line breaks, each shown on one line of the pane.
        {"breaks_lf", endedEarly, 251},
        {"breaks_cr", endedEarly, 251},
        {"breaks_ls", endedEarly, 251},
        {"breaks_ps", endedEarly, 251},
        {"breaks_nel", endedEarly, 251},
        // Lines as long as a line may be of what a layout takes longest over.
        {"text_combining", endedEarly, 1001, 30, 0, false, "", false, true,
         "a\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307\\u{0308}\\u{0309}"},
        {"text_scripts", endedEarly, 1001, 30, 0, false, "", false, true},
        {"text_joined", endedEarly, 1001, 30, 0, false, "", false, true,
         "👩\u200D👩\u200D👩\u200D👩\u200D👩\u200D👩\u200D👩\u200D👩\u200D\\u{1F469}\\u{200D}"},
        {"text_emoji", endedEarly, 1001, 30, 0, false, "", false, true,
         "👩👩👩👩👩👩👩👩\\u{1F469}\\u{1F469}"},
        {"text_jamo", endedEarly, 1001, 30, 0, false, "", false, true},
        {"text_conjuncts", endedEarly, 1001, 30, 0, false, "", false, true},
        {"diagnostics",
         [](const std::string& p) { return LibraryStoppedMessage(p, "a segmentation fault"); }, 1},
        {"unconfined",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "too many layers it ran without");
         },
         1},
        {"lines",
         [](const std::string& p) { return WorkerDamagedAnswerMessage(p, "too many lines"); },
         25024},
        {"failure", [](const std::string&) { return FailureText(); }, 1},
        {"records",
         [](const std::string& p) {
             return WorkerDamagedAnswerMessage(p, "a line of 65520 bytes");
         },
         1},
        {"stderr",
         [](const std::string& p) { return TimeLimitMessage(p, std::chrono::seconds(2)); }, 1, 2},
        {"held", [](const std::string& p) { return WorkerHeldOnMessage(p, 1000); }, 1},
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
    std::string name = GetParam().description;
    std::replace(name.begin(), name.end(), '_', '-');
    const fs::path file = dir / ("fault-flood-" + name);
    fixtures::WriteBytes(file, "");
    if (GetParam().sparseSize > 0) {
        fs::resize_file(file, GetParam().sparseSize);
    }
    std::optional<std::string> tmp;
    if (!GetParam().temporaryFolder.empty()) {
        if (const char* was = std::getenv("TMPDIR")) {
            tmp = was;
        }
        setenv("TMPDIR", GetParam().temporaryFolder.c_str(), 1);
    }
    QTimer stopper;
    if (GetParam().stopAtHeld) {
        QObject::connect(&stopper, &QTimer::timeout, &form, [&] {
            if (form.ui.Memo->toPlainText().endsWith("\nheld")) {
                stopper.stop();
                QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
            }
        });
        stopper.start(10);
    }

    ModalDriver driver;
    SeenBox seen;
    Clock::time_point boxAt;
    int firstShown = -1;  // the pane's first line in view while the box is up
    driver.ReadErrorBox(seen, [&](QMessageBox*) {
        boxAt = Clock::now();
        firstShown = form.ui.Memo->cursorForPosition(QPoint(0, 0)).blockNumber();
    });
    const auto start = Clock::now();
    LoopClock clock(form);
    form.OpenGivenFiles({file.string()});
    clock.Stop();
    stopper.stop();
    if (!GetParam().temporaryFolder.empty()) {
        if (tmp) {
            setenv("TMPDIR", tmp->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    const fixtures::HeldClock& held = clock.held;
    const double peak = fixtures::PeakMemoryMiB();
    const QStringList pane = Pane();
    std::cout << "window flood " << GetParam().description << ": "
              << (pane.size() > 1 ? pane[1].left(40).toStdString() + ", " : "") << "longest step "
              << held.Longest() << ", box after "
              << std::chrono::duration<double, std::milli>(boxAt - start).count()
              << " ms, peak memory " << peak << " MiB\n";

    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(ErrorBoxText(GetParam().message(file.string()))));
    if (GetParam().paneLines >= 0) {
        EXPECT_EQ(pane.size(), GetParam().paneLines);
    }
    // Each line on one line of the pane: its blocks are the lines the pane was given.
    EXPECT_EQ(form.ui.Memo->document()->blockCount(), pane.size());
    EXPECT_EQ(firstShown, 0) << "the failed report is not shown from its top";
    EXPECT_EQ(held.Overrun(), "") << "the window's events were held";
    if (GetParam().leftBehind) {
        EXPECT_LT(held.longestWall, std::chrono::milliseconds(100))
            << "the loop waited on what the worker left behind";
    }
    if (!GetParam().shownStart.empty()) {
        ASSERT_GT(pane.size(), 1);
        EXPECT_EQ(pane[1].left(Q(GetParam().shownStart).size()), Q(GetParam().shownStart));
    }
    if (GetParam().textLayout) {
        EXPECT_LT(held.longestBusy, std::chrono::milliseconds(50))
            << "a step's layout took " << held.Longest();
    }
    // A text row's 8 MiB of lines is laid out at the pace of steps bounded above, which a
    // loaded machine slows: its box has the longer bound.
    EXPECT_LT(boxAt - start, std::chrono::seconds(GetParam().textLayout ? 20 : 8));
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

namespace {

// A long report through the real window, its file read from a slow source (the test build of
// the worker makes each MiB take 40 ms more): its progress is the pane's third line while it
// reads, never back and kept to the file's size, and gone when the report ends or is stopped.
class ProgressWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        fixtures::MakeBtree(slow, {.keys = 1000000, .valueSize = 24});
    }

    QStringList Pane() const { return form.ui.Memo->toPlainText().split('\n'); }

    fixtures::TempDir dir;
    const fs::path slow = dir / "slow-btree.db";
    TForm1 form;
};

TEST_F(ProgressWindowTest, ALongReportShowsHowFarItHasComeAndTheLineGivesWayToTheReport) {
    std::vector<QStringList> seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &form, [&] {
        if (seen.empty() || seen.back() != Pane()) {
            seen.push_back(Pane());
        }
    });
    watcher.start(20);
    SeenBox none;
    ModalDriver driver;
    driver.ReadErrorBox(none);
    form.OpenGivenFiles({slow.string()});
    watcher.stop();

    EXPECT_EQ(none.count, 0) << none.text.toStdString();
    const QStringList pane = Pane();
    ASSERT_EQ(pane.size(), 23);
    EXPECT_EQ(pane[5], "nkeys        1000000");
    for (const QString& line : pane) {
        EXPECT_FALSE(line.startsWith("Read ")) << "the progress stayed: " << line.toStdString();
    }
    const QRegularExpression shape(R"(^Read (\d+) % of the file \((\d+\.\d) of 43\.2 MiB\)$)");
    int shown = 0, last = -1;
    for (const QStringList& lines : seen) {
        if (lines.size() == 3 && lines[2].startsWith("Read ")) {
            EXPECT_EQ(lines[0], Q("Opened: " + slow.string()));
            EXPECT_EQ(lines[1], "");
            const QRegularExpressionMatch match = shape.match(lines[2]);
            ASSERT_TRUE(match.hasMatch()) << lines[2].toStdString();
            const int percent = match.captured(1).toInt();
            EXPECT_GE(percent, last) << "the progress went back";
            EXPECT_LT(percent, 100);
            last = percent;
            ++shown;
        }
    }
    EXPECT_GE(shown, 3) << "the progress was not shown a few times a second";
}

TEST_F(ProgressWindowTest, EscapeStillStopsTheReportAndTheProgressGoes) {
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, &form, [&] {
        if (Pane().size() == 3 && Pane()[2].startsWith("Read ")) {
            stopper.stop();
            QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
        }
    });
    stopper.start(20);
    SeenBox seen;
    ModalDriver driver;
    driver.ReadErrorBox(seen);
    form.OpenGivenFiles({slow.string()});
    stopper.stop();

    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(ReportStoppedMessage(slow.string()) + "."));
    EXPECT_EQ(Pane(), QStringList({Q("Opened: " + slow.string()), ""}));
}

}  // namespace
