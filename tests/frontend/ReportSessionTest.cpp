// The rules every window keeps for its reports, as the session applies them to the real worker:
// one report at a time, Escape stopping one, closing the window ending one with no box, what is
// said of files handed from outside that cannot be taken, and those paths made full.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "ReportSession.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

struct Files {
    fs::path dir;
    std::string good;     // a sound B-tree of 321 keys
    std::string looping;  // the library never returns on it
};

// A window's loop as the session needs one, woken by the clock alone; what the user does while
// the report runs is done once the pane has the report's first line.
class LoopWindow : public ReportWindow {
  public:
    explicit LoopWindow(const TestPane& pane) : pane_(pane) {}

    std::function<void(ReportSession&)> during;
    std::vector<std::string> chosen;
    // What the user types into each showing of the password dialog in turn (none: Cancel), and
    // what each showing said below the entry.
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> notes;
    int busy = 0, busyReports = 0, runs = 0;
    std::vector<std::intptr_t> watched;

    void Busy(bool on) override {
        busy += on ? 1 : -1;
        busyReports += on ? 1 : 0;
    }
    void Choose(const std::string& path) override { chosen.push_back(path); }
    void Watch(std::intptr_t handle) override { watched.push_back(handle); }
    void Run(ReportSession& session) override {
        ++runs;
        EXPECT_EQ(busy, 1) << "the report runs without the window showing it busy";
        EXPECT_TRUE(session.Running());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(kClockMs / 10));
            if (during && !pane_.lines.empty()) {
                const auto act = std::move(during);
                during = nullptr;
                act(session);
                if (session.Closing()) {
                    return;  // the window is going
                }
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the report went on past its limits";
                session.Escape();
            }
        } while (session.Wake());
    }

    std::optional<Secret> AskPassword(const std::string&, const std::string& note) override {
        EXPECT_EQ(busy, 0) << "the window shows a report running under the password dialog";
        notes.push_back(note);
        if (notes.size() > answers.size() || !answers[notes.size() - 1]) {
            return std::nullopt;
        }
        const std::string& typed = *answers[notes.size() - 1];
        Secret password(typed.size());
        password.Append(typed);
        return password;
    }

  private:
    const TestPane& pane_;
};

struct SessionCase {
    const char* description;
    // What the user does; the window's guard catches what it raises.
    std::function<void(ReportSession&, const Files&)> act;
    // What the user does while the report runs.
    std::function<void(ReportSession&, const Files&)> during = {};
    // The file reported, under the fixtures' folder; none for an empty pane.
    std::string reported = {};
    // The box's message, its files under the fixtures' folder named alone; none when no box
    // comes.
    std::string error = {};
    bool whole = false;                    // the report ended with its 23 lines
    std::vector<std::string> chosen = {};  // the dialog's choices, under the fixtures' folder
};
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.description;
}

std::function<std::string()> Named(const std::string& path) {
    return [path] { return path; };
}
std::function<std::string()> NeverShown() {
    return [] {
        ADD_FAILURE() << "the dialog came while a report ran";
        return std::string();
    };
}
std::function<std::string()> NeverRead() {
    return [] {
        ADD_FAILURE() << "a refused drop's file was read";
        return std::string();
    };
}

std::vector<SessionCase> Cases() {
    using S = ReportSession;
    const char* const stopped = "The report of looping.db was stopped before it finished";
    const char* const notAFile = "Only a local file can be dropped here";
    return {
        {.description = "ChosenFileIsReportedAsChosen",
         .act = [](S& s, const Files& f) { s.OpenChosen(Named(f.good)); },
         .reported = "good.db",
         .whole = true},
        {.description = "EmptyChoiceChangesNothing",
         .act = [](S& s, const Files&) { s.OpenChosen(Named("")); }},
        {.description = "GivenFileIsReportedAndChosen",
         .act = [](S& s, const Files& f) { s.OpenGiven({f.good}); },
         .reported = "good.db",
         .whole = true,
         .chosen = {"good.db"}},
        {.description = "NoGivenFileChangesNothing",
         .act = [](S& s, const Files&) { s.OpenGiven({}); }},
        {.description = "SeveralGivenFilesAreRefused",
         .act =
             [](S& s, const Files& f) {
                 s.OpenGiven({f.good, f.looping});
             },
         .error = "Only one file can be opened at a time; 2 were given"},
        {.description = "RelativeGivenFileIsMadeFull",
         .act = [](S& s, const Files&) { s.OpenGiven({"good.db"}); },
         .reported = "good.db",
         .whole = true,
         .chosen = {"good.db"}},
        {.description = "RelativeGivenFileIsMadeClean",
         .act = [](S& s, const Files&) { s.OpenGiven({"./sub/../good.db"}); },
         .reported = "good.db",
         .whole = true,
         .chosen = {"good.db"}},
        {.description = "EmptyHandedPathChangesNothing",
         .act = [](S& s, const Files&) { s.OpenHanded(""); }},
        {.description = "DropOfOneFileIsReportedAndChosen",
         .act = [](S& s, const Files&) { s.Drop(1, true, Named("good.db")); },
         .reported = "good.db",
         .whole = true,
         .chosen = {"good.db"}},
        {.description = "DropOfNothingIsRefused",
         .act = [](S& s, const Files&) { s.Drop(0, true, NeverRead()); },
         .error = notAFile},
        {.description = "DropOfWhatIsNotAFileIsRefused",
         .act = [](S& s, const Files&) { s.Drop(1, false, NeverRead()); },
         .error = notAFile},
        {.description = "DropOfSeveralFilesIsRefused",
         .act = [](S& s, const Files&) { s.Drop(3, true, NeverRead()); },
         .error = "Only one file can be opened at a time; 3 were dropped"},
        {.description = "DropOfSeveralThingsNotAllFilesIsRefusedAsNotAFile",
         .act = [](S& s, const Files&) { s.Drop(2, false, NeverRead()); },
         .error = notAFile},
        {.description = "EscapeStopsTheReport",
         .act = [](S& s, const Files& f) { s.OpenHanded(f.looping); },
         .during = [](S& s, const Files&) { EXPECT_TRUE(s.Escape()); },
         .reported = "looping.db",
         .error = stopped,
         .chosen = {"looping.db"}},
        {.description = "CloseEndsTheReportAndNoBoxComes",
         .act = [](S& s, const Files& f) { s.OpenHanded(f.looping); },
         .during = [](S& s, const Files&) { s.Close(); },
         .reported = "looping.db",
         .chosen = {"looping.db"}},
        {.description = "OneReportAtATime",
         .act = [](S& s, const Files& f) { s.OpenHanded(f.looping); },
         .during =
             [](S& s, const Files& f) {
                 // Neither the dialog, another file nor a refusal comes while the report runs.
                 s.OpenChosen(NeverShown());
                 s.OpenHanded(f.good);
                 s.OpenGiven({f.good});
                 s.Drop(1, true, NeverRead());
                 s.Drop(2, true, NeverRead());
                 s.Drop(0, true, NeverRead());
                 EXPECT_TRUE(s.Running());
                 s.Escape();
             },
         .reported = "looping.db",
         .error = stopped,
         .chosen = {"looping.db"}},
    };
}

class ReportSessionTest : public ::testing::TestWithParam<SessionCase> {
  protected:
    void SetUp() override {
        db_h::LoadDbLibrary();  // for the fixtures; the reports load it in their workers
        fixtures::MakeBtree(dir / "good.db", {.keys = 321});
        for (const killers::KillerFile& killer : killers::Table()) {
            if (killer.loops) {
                killer.make(dir / "looping.db");
                break;
            }
        }
        files = {dir.Path(), (dir / "good.db").string(), (dir / "looping.db").string()};
        // Relative paths are taken against the fixtures' folder.
        before = fs::current_path();
        fs::current_path(dir.Path());
    }
    void TearDown() override { fs::current_path(before); }

    fixtures::TempDir dir;
    Files files;
    fs::path before;
    // Long enough to tell a stop from the limit.
    worker_runs::TimeLimit limit{30};
};

TEST_P(ReportSessionTest, TheRulesHoldWithTheRealWorker) {
    const SessionCase& c = GetParam();
    TestPane pane;
    LoopWindow window(pane);
    ReportSession session(pane, window);
    if (c.during) {
        window.during = [&](ReportSession& s) { c.during(s, files); };
    }

    std::optional<Error> raised;
    try {
        c.act(session, files);
    } catch (const Error& e) {
        raised = e;
    }

    if (!c.error.empty()) {
        ASSERT_TRUE(raised) << "no box came";
        std::string message = raised->what();
        const std::string folder = (dir / "").string();
        for (std::size_t at; (at = message.find(folder)) != std::string::npos;) {
            message.erase(at, folder.size());
        }
        EXPECT_EQ(message, c.error);
    } else {
        EXPECT_FALSE(raised) << raised->what();
    }
    EXPECT_FALSE(session.Running());
    EXPECT_EQ(window.busy, 0) << "the window stays busy";
    EXPECT_FALSE(window.during) << "the report ended before the user's act";
    std::vector<std::string> chosen;
    for (const std::string& name : c.chosen) {
        chosen.push_back((dir / name).string());
    }
    EXPECT_EQ(window.chosen, chosen);
    if (c.reported.empty()) {
        EXPECT_TRUE(pane.lines.empty());
        EXPECT_EQ(window.busyReports, 0);
        return;
    }
    EXPECT_EQ(window.busyReports, 1);
    EXPECT_FALSE(window.watched.empty()) << "the loop was never told the worker's output";
    ASSERT_FALSE(pane.lines.empty());
    EXPECT_EQ(pane.lines[0], "Opened: " + (dir / c.reported).string());
    if (c.whole) {
        ASSERT_EQ(pane.lines.size(), 23u);
        EXPECT_EQ(pane.lines[5], "nkeys        321");
    } else {
        EXPECT_EQ(window.runs, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportSessionTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.description); });

// An encrypted file: the dialog asks for its password until the report reads the file or the
// user cancels, which gives the last report's box.
struct PasswordCase {
    std::string description;
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> notes;  // each showing's note
    std::string error;               // the box's message; empty: the report is whole
    int workers;                     // the workers started, over every report
};
void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.description;
}

const char kEncryptedBox[] =
    "Error #22: Invalid argument\nThe file is encrypted and can be read only with its password.";
const char kWrongPasswordBox[] =
    "Error #22: Invalid argument\nThe password is wrong: the file cannot be read with it.";
const char kWrongNote[] = "The password is wrong.";
const char kEmptyNote[] = "A password is never empty: type the file's password.";

std::vector<PasswordCase> PasswordCases() {
    return {
        {"RightPassword", {"the password"}, {""}, "", 3},
        {"Cancel", {std::nullopt}, {""}, kEncryptedBox, 2},
        {"WrongThenRight", {"wrong", "the password"}, {"", kWrongNote}, "", 5},
        {"WrongThenCancel", {"wrong", std::nullopt}, {"", kWrongNote}, kWrongPasswordBox, 4},
        {"WrongTwiceThenRight",
         {"wrong", "the passwor", "the password"},
         {"", kWrongNote, kWrongNote},
         "",
         7},
        // No worker is started for an empty one, which the library refuses.
        {"EmptyThenRight", {"", "the password"}, {"", kEmptyNote}, "", 3},
        {"EmptyThenCancel", {"", std::nullopt}, {"", kEmptyNote}, kEncryptedBox, 2},
    };
}

class ReportSessionPasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ReportSessionPasswordTest, AskedUntilReadOrCancelled) {
    const PasswordCase& c = GetParam();
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    const fs::path file = dir / "encrypted.db";
    fixtures::MakeEncryptedDatabase(file, DB_BTREE, 321, "the password");
    TestPane pane;
    LoopWindow window(pane);
    window.answers = c.answers;
    ReportSession session(pane, window);
    std::optional<Error> raised;
    try {
        session.OpenChosen(Named(file.string()));
    } catch (const Error& e) {
        raised = e;
    }
    EXPECT_EQ(window.notes, c.notes);
    EXPECT_EQ(window.busy, 0);
    EXPECT_FALSE(session.Running());
    if (c.error.empty()) {
        ASSERT_FALSE(raised) << raised->what() << "\n" << raised->Details();
        ASSERT_EQ(pane.lines.size(), 23u);
        EXPECT_EQ(pane.lines[0], "Opened: " + file.string());
        EXPECT_EQ(pane.lines[5], "nkeys        321");
    } else {
        ASSERT_TRUE(raised) << "no box came";
        EXPECT_EQ(raised->what(), c.error);
        EXPECT_TRUE(pane.lines.empty());
    }
    // Each report with or without a password: its own worker, and one that tells the kind when
    // it failed; never the verifier.
    EXPECT_EQ(window.runs, (c.workers + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReportSessionPasswordTest, ::testing::ValuesIn(PasswordCases()),
                         [](const auto& info) { return info.param.description; });

// A file that is not encrypted is never asked for.
TEST(ReportSessionPasswordIdleTest, AFileNotEncryptedIsNotAskedFor) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    fixtures::MakeBtree(dir / "good.db", {.keys = 321});
    fixtures::WriteBytes(dir / "garbage.db", std::string(4096, 'x'));
    TestPane pane;
    LoopWindow window(pane);
    ReportSession session(pane, window);
    session.OpenChosen(Named((dir / "good.db").string()));
    EXPECT_THROW(session.OpenChosen(Named((dir / "garbage.db").string())), Error);
    EXPECT_TRUE(window.notes.empty());
}

// Escape and closing without a report change nothing; after a close during a report, the next
// report's failure still comes as a box.
TEST(ReportSessionIdleTest, EscapeAndCloseOnlyActOnARunningReport) {
    db_h::LoadDbLibrary();
    fixtures::TempDir dir;
    fixtures::MakeBtree(dir / "good.db", {.keys = 321});
    for (const killers::KillerFile& killer : killers::Table()) {
        if (killer.loops) {
            killer.make(dir / "looping.db");
            break;
        }
    }
    fixtures::WriteBytes(dir / "garbage.db", std::string(4096, 'x'));
    worker_runs::TimeLimit limit(30);
    TestPane pane;
    LoopWindow window(pane);
    ReportSession session(pane, window);
    EXPECT_FALSE(session.Escape());
    session.Close();
    EXPECT_FALSE(session.Running());
    EXPECT_FALSE(session.Closing());
    session.OpenChosen(Named((dir / "good.db").string()));
    ASSERT_EQ(pane.lines.size(), 23u);

    window.during = [](ReportSession& s) { s.Close(); };
    EXPECT_NO_THROW(session.OpenChosen(Named((dir / "looping.db").string())));
    EXPECT_THROW(session.OpenChosen(Named((dir / "garbage.db").string())), Error);
}

}  // namespace
