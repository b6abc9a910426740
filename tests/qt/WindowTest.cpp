#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QClipboard>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QWindow>

#include <cerrno>

#include "Application.h"
#include "DbFixtures.h"
#include "Error.h"
#include "Unit1.h"
#include "WindowDriver.h"
#include "db_h.h"

static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using fixtures::TempDir;

QStringList PaneLines(const TForm1& form) {
    QString text = form.ui.Memo->toPlainText();
    // Splitting an empty string gives one empty line, so an empty pane is handled apart: it counts
    // as 0 lines, while "ab\ncd" counts as 2. The failure rows rely on this to tell 0 from 2.
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Takes the bytes as UTF-8, so a path with Polish letters comes through whole.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form.show();
        form.activateWindow();
        // The tests ask QApplication for the focus widget, which exists only in an active window,
        // so being visible is not enough. A fatal failure here also makes GoogleTest skip the test
        // body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // Clicks "Open BerkeleyDB", types the path and records the error box, if one comes.
    SeenBox OpenThroughDialog(const QString& path) {
        SeenBox seen;
        // Declared after seen, so it is destroyed first: its timers hold a reference to seen.
        ModalDriver driver;
        driver.TypeIntoFileDialog(path);
        driver.ReadErrorBox(seen);
        // Blocks until the dialog and a possible error box have closed, with both acts running
        // from timers meanwhile. A report without an error leaves seen.count at 0.
        QTest::mouseClick(form.ui.btn1, Qt::LeftButton);
        return seen;
    }

    // GoogleTest builds a new fixture for each test, so text left in the pane by one test does not
    // reach the next.
    TForm1 form;
    TempDir dir;
};

TEST_F(WindowTest, LayoutAndSettings) {
    EXPECT_EQ(form.windowTitle(), "Quillmere");
    EXPECT_EQ(form.size(), QSize(353, 418));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the window must not resize";
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());

    // Exact pixels, so moving one control means checking its neighbours. The pane ends at 378, 6
    // above the first button; that button ends at 97 + 121 = 218, 6 before the second; the second
    // ends at 224 + 121 = 345 across and 385 + 25 = 410 down, 8 inside the window's 353 by 418.
    EXPECT_EQ(form.ui.Memo->geometry(), QRect(0, 0, 355, 378));
    EXPECT_EQ(form.ui.btn1->geometry(), QRect(97, 384, 121, 25));
    EXPECT_EQ(form.ui.btn2->geometry(), QRect(224, 385, 121, 25));
    EXPECT_EQ(form.ui.btn1->text(), "Open BerkeleyDB");
    EXPECT_EQ(form.ui.btn2->text(), "Exit");
    EXPECT_FALSE(form.ui.btn1->isDefault());
    EXPECT_FALSE(form.ui.btn2->isDefault());

    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_EQ(form.ui.btn1->font(), form.font());
    EXPECT_EQ(form.ui.Memo->font().family(), "Courier New");
    EXPECT_EQ(form.ui.Memo->font().pointSize(), 8);
    // font() gives back the family that was asked for, even where it is not installed. QFontInfo
    // tells which font was really matched, and that one must be fixed-pitch for the report's
    // columns to line up.
    EXPECT_TRUE(QFontInfo(form.ui.Memo->font()).fixedPitch())
        << "resolved to " << QFontInfo(form.ui.Memo->font()).family().toStdString();

    EXPECT_EQ(form.ui.Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form.ui.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.ui.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(form.ui.Memo->isReadOnly());
    EXPECT_TRUE(form.ui.Memo->toPlainText().isEmpty());
}

TEST_F(WindowTest, FocusStartsInThePaneAndTabCyclesThroughTheControls) {
    EXPECT_EQ(QApplication::focusWidget(), form.ui.Memo);
    // Starting from the pane, three Tabs must come back to it, so the last entry checks the wrap.
    // Each key goes to whatever has the focus at that moment, as a real keyboard's would.
    const QWidget* order[] = {form.ui.btn1, form.ui.btn2, form.ui.Memo};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    // Qt reports Shift+Tab as a key of its own, Key_Backtab. From the pane, two of them walk the
    // same ring backwards: "Exit", then "Open BerkeleyDB".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.ui.btn2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.ui.btn1);
    EXPECT_TRUE(form.ui.Memo->toPlainText().isEmpty()) << "Tab went into the pane";
}

TEST_F(WindowTest, EnterAndEscape) {
    form.ui.Memo->setFocus();
    QTest::keyClicks(form.ui.Memo, "ab");
    QTest::keyClick(form.ui.Memo, Qt::Key_Return);
    QTest::keyClicks(form.ui.Memo, "cd");
    EXPECT_EQ(form.ui.Memo->toPlainText(), "ab\ncd");

    // Sent to the pane and to the window itself, since either could handle the key. With no report
    // running, neither may close the window or change the text.
    QTest::keyClick(form.ui.Memo, Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ui.Memo->toPlainText(), "ab\ncd");

    // Enter on the focused "Open BerkeleyDB" opens the dialog.
    bool dialogSeen = false;
    ModalDriver driver;
    driver.On<QFileDialog>([&](QFileDialog* dialog) {
        dialogSeen = true;
        dialog->reject();
    });
    form.ui.btn1->setFocus();
    QTest::keyClick(form.ui.btn1, Qt::Key_Return);
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(form.ui.Memo->toPlainText(), "ab\ncd");

    // Enter on the focused "Exit" closes the window.
    form.ui.btn2->setFocus();
    // Key_Enter is the keypad's key and Key_Return the main one; each of the two buttons is tried
    // with one of them.
    QTest::keyClick(form.ui.btn2, Qt::Key_Enter);
    EXPECT_FALSE(form.isVisible());
}

// "Exit" and the title bar's close button (which the window system delivers as a close of the
// window) end the event loop with code 0, without a question.
TEST(WindowCloseTest, ExitAndCloseButtonEndTheLoopWithCodeZero) {
    for (bool titleBar : {false, true}) {
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // A zero timer fires only once the loop below is running. Closing the window before exec()
        // would leave the loop with nothing to end it.
        QTimer::singleShot(0, &form, [&form, titleBar] {
            if (titleBar) {
                form.windowHandle()->close();
            } else {
                QTest::mouseClick(form.ui.btn2, Qt::LeftButton);
            }
        });
        QObject deadline;  // ends with the loop, so that it cannot stop a later one
        // A loop that nothing else ended returns 99 after 5 seconds, so the comparison with 0
        // fails instead of the test hanging.
        QTimer::singleShot(5000, &deadline, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(TApplication::exec(), 0) << (titleBar ? "close button" : "Exit");
        EXPECT_FALSE(form.isVisible());
    }
}

// Letters beyond ASCII in a path, which the window hands to the library and shows in the
// local 8-bit encoding: Latin-1 would lose the Polish ones.
const char* const kNonAsciiDir = "Données żółw";

struct ReportDir {
    std::string name;
    std::string sub;  // under the temporary directory; empty: the directory itself
};

void PrintTo(const ReportDir& d, std::ostream* os) {
    *os << d.name;
}

// WindowTest is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class WindowReportTest : public WindowTest, public ::testing::WithParamInterface<ReportDir> {};

TEST_P(WindowReportTest, ReportThroughTheDialog) {
    fixtures::fs::path folder = dir.Path();
    if (!GetParam().sub.empty()) {
        folder /= GetParam().sub;
        fixtures::fs::create_directory(folder);
    }
    const auto file = folder / "window.db";
    fixtures::MakeBtree(file, {.keys = 1234});

    std::vector<Qt::CursorShape> cursors;
    // Notes the cursor at every change of the pane, while the report is being written. No override
    // cursor is noted as the arrow, which then fails the check for the wait cursor.
    QObject::connect(form.ui.Memo, &QPlainTextEdit::textChanged, [&] {
        const QCursor* c = QGuiApplication::overrideCursor();
        cursors.push_back(c ? c->shape() : Qt::ArrowCursor);
    });
    SeenBox seen = OpenThroughDialog(Q(file.string()));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();

    const QStringList lines = PaneLines(form);
    // The "Opened:" line, an empty line and 21 lines of figures, at indexes 2 to 22. Fatal on a
    // mismatch, because the checks below index into the list.
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines[0], "Opened: " + Q(file.string()));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "magic        340322");
    EXPECT_EQ(lines[5], "nkeys        1234");
    EXPECT_TRUE(lines[22].startsWith("over_pgfree  "));
    EXPECT_EQ(form.dlgOpen1.FileName(), Q(file.string()));

    // An empty list would let the loop below pass without checking anything. Both come before the
    // text is typed over further down, as that change happens outside a report and would add an
    // arrow.
    ASSERT_FALSE(cursors.empty());
    for (Qt::CursorShape shape : cursors) {
        EXPECT_EQ(shape, Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The same file again: the pane is cleared and the same lines come, not appended.
    form.ui.Memo->setPlainText("typed over the report");
    seen = OpenThroughDialog(Q(file.string()));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();
    EXPECT_EQ(PaneLines(form), lines);

    // Cancel keeps the report; the dialog starts at the last confirmed file.
    QString startedAt;
    ModalDriver driver;
    // The driver inside OpenThroughDialog is gone by now, so nothing types into this dialog: the
    // name read here is the one the window put there itself.
    driver.On<QFileDialog>([&](QFileDialog* dialog) {
        startedAt = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        EXPECT_EQ(dialog->directory().absolutePath(), Q(folder.string()));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(form.ui.btn1, Qt::LeftButton);
    EXPECT_EQ(startedAt, "window.db");
    EXPECT_EQ(PaneLines(form), lines);
}

// GoogleTest allows only letters, digits and underscores in these names, so the row's name is used
// and not the directory's.
INSTANTIATE_TEST_SUITE_P(Dirs, WindowReportTest,
                         ::testing::Values(ReportDir{"temp_dir", ""},
                                           ReportDir{"non_ascii_dir", kNonAsciiDir}),
                         [](const auto& info) { return info.param.name; });

// A report longer than the pane is read from its first line, the caret on it.
TEST_F(WindowTest, ALongReportOpensAtItsTop) {
    const auto file = dir / "named.db";
    fixtures::MakeNamedDatabases(file, {{"one", DB_BTREE, {.keys = 5}},
                                        {"two", DB_BTREE, {.keys = 6}},
                                        {"three", DB_BTREE, {.keys = 7}}});
    // The view first scrolled away, as by a reader of the report before.
    form.ui.Memo->setPlainText(QString("a longer line than the pane is wide ").repeated(5) +
                               QString("\nline").repeated(100));
    // Caret and both scroll bars are moved away from the start, so that the zeros checked below
    // must come from the new report and are not left from an untouched pane.
    form.ui.Memo->moveCursor(QTextCursor::End);
    form.ui.Memo->horizontalScrollBar()->setValue(form.ui.Memo->horizontalScrollBar()->maximum());
    SeenBox seen = OpenThroughDialog(Q(file.string()));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();

    const QStringList lines = PaneLines(form);
    // The file itself takes 23 lines, as for a single database, and the three named ones take 24
    // each: 23 + 3 * 24 = 95. The first heading is therefore at index 24, after a separating line
    // at 23, and the last figure is at 94.
    ASSERT_EQ(lines.size(), 95);
    EXPECT_EQ(lines[24], "Database: one");
    EXPECT_EQ(lines[94].left(13), "over_pgfree  ");
    const QScrollBar* vertical = form.ui.Memo->verticalScrollBar();
    // With a maximum of 0 the bar could stand nowhere but at 0, and the next check would prove
    // nothing.
    EXPECT_GT(vertical->maximum(), 0) << "the report fits the pane";
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_EQ(form.ui.Memo->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(form.ui.Memo->cursorForPosition(QPoint(0, 0)).blockNumber(), 0);
    EXPECT_EQ(form.ui.Memo->textCursor().position(), 0);
    EXPECT_FALSE(form.ui.Memo->textCursor().hasSelection());
}

TEST_F(WindowTest, TypedNameOfAMissingFileIsReturnedAbsoluteAndNotCreated) {
    const auto good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 3});
    OpenThroughDialog(Q(good.string()));
    // The rest depends on this report: it leaves the dialog in the temporary directory, and it
    // fills the pane that the failed open must then empty.
    ASSERT_EQ(PaneLines(form).size(), 23);

    // The dialog now stands in the directory of good.db: a bare name is relative to it.
    SeenBox seen = OpenThroughDialog("typed-name.db");
    EXPECT_EQ(form.dlgOpen1.FileName(), Q((dir / "typed-name.db").string()));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Q(fixtures::LibraryMessage(ENOENT)) + ".");
    EXPECT_TRUE(PaneLines(form).isEmpty());
    EXPECT_FALSE(fixtures::fs::exists(dir / "typed-name.db"));
}

struct FailureRow {
    std::string name;
    std::function<std::string(const TempDir&)> make;
    int code;
    int paneLines;
    std::string details;  // what the box's details must hold after their first line; empty: none
    std::string named = "File: ";  // the first line: this, then the path
};

std::vector<FailureRow> FailureRows() {
    auto file = [](const std::string& name,
                   const std::function<void(const fixtures::fs::path&)>& write) {
        return [name, write](const TempDir& d) {
            write(d / name);
            return (d / name).string();
        };
    };
    return {
        {"no_such_file", [](const TempDir& d) { return (d / "none.db").string(); }, ENOENT, 0, ""},
        {"empty_file", file("empty.db", [](auto p) { fixtures::WriteBytes(p, ""); }), EINVAL, 0,
         "unexpected file type or format", "Not a Berkeley DB database: "},
        {"random_bytes",
         file("random.db", [](auto p) { fixtures::WriteBytes(p, fixtures::RandomBytes(4096, 7)); }),
         EINVAL, 0, "metadata page checksum error", "Not a Berkeley DB database: "},
        {"text_file",
         file("virtual", [](auto p) { fixtures::WriteBytes(p, "postmaster root\nabuse root\n"); }),
         EINVAL, 0, "unexpected file type or format", "Not a Berkeley DB database: "},
        // Other kinds are reported (WindowOpenTest); one whose metadata page is gone is not.
        {"hash_metadata_page_zeroed",
         file("hash.db",
              [](auto p) {
                  fixtures::MakeDatabase(p, DB_HASH, 20);
                  std::string bytes = fixtures::ReadBytes(p);
                  bytes.replace(0, 512, std::string(512, '\0'));
                  fixtures::WriteBytes(p, bytes);
              }),
         EINVAL, 0, "unexpected file type or format", "Not a Berkeley DB database: "},
        {"metadata_page_only",
         file("cut.db",
              [](auto p) {
                  fixtures::MakeBtree(p, {.keys = 2000, .pageSize = 4096});
                  fixtures::WriteBytes(p, fixtures::ReadBytes(p).substr(0, 4096));
              }),
         EINVAL, 2, "multiple databases specified but not supported by file"},
        // Under the directory with letters beyond ASCII: its message shows the path.
        {"fifo",
         [](const TempDir& d) {
             fixtures::fs::create_directory(d / kNonAsciiDir);
             const auto pipe = d / kNonAsciiDir / "pipe.db";
             EXPECT_EQ(mkfifo(pipe.c_str(), 0644), 0);
             return pipe.string();
         },
         0, 0, ""},
    };
}

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

class WindowFailureTest : public WindowTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(WindowFailureTest, ErrorBoxThenTheWindowGoesOn) {
    const std::string path = GetParam().make(dir);
    form.ui.Memo->setPlainText("previous report");
    SeenBox seen = OpenThroughDialog(Q(path));
    EXPECT_EQ(seen.count, 1);
    const QString message =
        GetParam().code != 0
            ? Q(fixtures::LibraryMessage(GetParam().code))
            : "Cannot open " + Q(path) + ": it is a named pipe (FIFO), not a database file";
    EXPECT_EQ(seen.text, message + ".");
    // The file named in the details' first line, whatever failed; the library's lines follow.
    const std::string details = fixtures::DetailsOnAnyKernel(seen.details.toStdString());
    const std::string named = GetParam().named + path;
    EXPECT_EQ(details.substr(0, details.find('\n')), named) << details;
    if (GetParam().details.empty()) {
        EXPECT_EQ(details, named);
    } else {
        EXPECT_NE(details.find(GetParam().details, named.size()), std::string::npos) << details;
    }
    EXPECT_EQ(seen.title, "window_tests");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QStringList lines = PaneLines(form);
    EXPECT_EQ(lines.size(), GetParam().paneLines);
    if (GetParam().paneLines == 2) {
        EXPECT_EQ(lines, QStringList({"Opened: " + Q(path), ""}));
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const auto good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 9});
    EXPECT_EQ(OpenThroughDialog(Q(good.string())).count, 0);
    EXPECT_EQ(PaneLines(form).size(), 23);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowFailureTest, ::testing::ValuesIn(FailureRows()),
                         [](const auto& info) { return info.param.name; });

// Cancelled, the password dialog leaves the box of an encrypted file: its own text says that
// the file is encrypted, after the library's message; nothing calls the file damaged.
TEST_F(WindowTest, AnEncryptedFileIsSaidToBeEncrypted) {
    const auto file = dir / "encrypted.db";
    fixtures::MakeEncryptedDatabase(file, DB_BTREE, 30, "the password");
    ModalDriver asked;
    std::vector<ModalDriver::SeenPassword> shown;
    asked.AnswerPasswordDialog({std::nullopt}, shown);
    SeenBox seen = OpenThroughDialog(Q(file.string()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text,
              "Error #22: Invalid argument\n"
              "The file is encrypted and can be read only with its password.");
    EXPECT_TRUE(seen.details.contains("no encryption key specified")) << seen.details.toStdString();
    EXPECT_FALSE(seen.details.contains("verifier")) << seen.details.toStdString();
    EXPECT_TRUE(PaneLines(form).isEmpty());
}

// The password dialog: named for a screen reader, the focus in its masked entry, Enter for OK.
// A wrong password asks again with a note; the right one, typed with letters beyond ASCII,
// gives the kind's report as the library reads the file with the password's UTF-8 bytes.
TEST_F(WindowTest, AnEncryptedFileIsReadWithThePasswordTypedIntoTheDialog) {
    const auto file = dir / "encrypted.db";
    const std::string password = "p\xC3\xA4ssw\xC3\xB6rd";  // "pässwörd" in UTF-8
    fixtures::MakeEncryptedDatabase(file, DB_HASH, 40, password);
    ModalDriver asked;
    std::vector<ModalDriver::SeenPassword> shown;
    asked.AnswerPasswordDialog({QString("wrong"), QString::fromUtf8(password)}, shown);
    SeenBox seen = OpenThroughDialog(Q(file.string()));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();
    ASSERT_EQ(shown.size(), 2u);
    for (const ModalDriver::SeenPassword& dialog : shown) {
        EXPECT_EQ(dialog.caption, "Password");
        EXPECT_EQ(dialog.dialogName, "Password");
        EXPECT_EQ(dialog.entryName, "Password");
        EXPECT_EQ(dialog.prompt, "The file encrypted.db is encrypted. Its password:");
        EXPECT_TRUE(dialog.masked);
        EXPECT_TRUE(dialog.focusInEntry);
        EXPECT_TRUE(dialog.okIsDefault);
        EXPECT_EQ(dialog.maxLength, 16384);
    }
    EXPECT_FALSE(shown[0].noteShown);
    EXPECT_TRUE(shown[1].noteShown);
    EXPECT_EQ(shown[1].note, "The password is wrong.");

    const QStringList lines = PaneLines(form);
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[0], "Opened: " + Q(file.string()));
    EXPECT_EQ(lines[2], "This is a Berkeley DB hash database.");
    EXPECT_EQ(lines[6], "nkeys        40");
    std::vector<std::string> expected = {"Opened: " + file.string(), ""};
    for (const std::string& line : fixtures::LibraryStatLines(file, "", password)) {
        expected.push_back(line);
    }
    EXPECT_EQ(lines, [&] {
        QStringList q;
        for (const std::string& line : expected) {
            q.push_back(Q(line));
        }
        return q;
    }());
}

// Cancelled after a wrong password, the box says it was wrong; a password of 1,000 characters
// reads its file.
TEST_F(WindowTest, AWrongPasswordIsSaidToBeWrongAndALongOneReads) {
    const auto file = dir / "encrypted.db";
    fixtures::MakeEncryptedDatabase(file, DB_QUEUE, 30, "the password");
    {
        ModalDriver asked;
        std::vector<ModalDriver::SeenPassword> shown;
        asked.AnswerPasswordDialog({QString("wrong"), std::nullopt}, shown);
        const SeenBox seen = OpenThroughDialog(Q(file.string()));
        EXPECT_EQ(shown.size(), 2u);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.text,
                  "Error #22: Invalid argument\n"
                  "The password is wrong: the file cannot be read with it.");
        EXPECT_TRUE(PaneLines(form).isEmpty());
    }

    QString longPassword;
    for (int i = 0; i < 1000; ++i) {
        longPassword += QChar(u'a' + i % 26);
    }
    const auto longer = dir / "long.db";
    fixtures::MakeEncryptedDatabase(longer, DB_HEAP, 30, longPassword.toStdString());
    ModalDriver again;
    std::vector<ModalDriver::SeenPassword> shownAgain;
    again.AnswerPasswordDialog({longPassword}, shownAgain);
    const SeenBox seen = OpenThroughDialog(Q(longer.string()));
    EXPECT_EQ(seen.count, 0) << seen.text.toStdString();
    EXPECT_EQ(shownAgain.size(), 1u);
    const QStringList lines = PaneLines(form);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[2], "This is a Berkeley DB heap database.");
    EXPECT_EQ(lines[6], "nrecs        30");
}

TEST(ErrorBoxTest, ShowsTheMessageWithStopIconAndCopiesIt) {
    SeenBox seen;
    QString copied;
    ModalDriver driver;
    driver.ReadErrorBox(seen, [&](QMessageBox* box) {
        // Emptied first, so that what is read back can only come from this Ctrl+C. The key is sent
        // while the box is still up, since the driver clicks OK only after this function returns.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
    });
    TApplication::Guard([] { throw Error("Berkeley DB not found (x.so)\r\nno such file"); });
    EXPECT_EQ(seen.count, 1);
    // Two changes to the thrown text show here: "\r\n" has become "\n", and a full stop has been
    // added at the end.
    EXPECT_EQ(seen.text, "Berkeley DB not found (x.so)\nno such file.");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title, "window_tests");
    EXPECT_TRUE(seen.details.isEmpty());
    const QString rule = "---------------------------\n";
    EXPECT_EQ(copied, rule + seen.title + "\n" + rule +
                          "Berkeley DB not found (x.so)\nno such file.\n" + rule + "OK\n" + rule);
}

// The details, where the box has them, are copied too: after the buttons' line, with a rule of
// their own.
TEST(ErrorBoxTest, CopiesTheDetailsAfterTheButtons) {
    SeenBox seen;
    QString copied;
    ModalDriver driver;
    driver.ReadErrorBox(seen, [&](QMessageBox* box) {
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
    });
    TApplication::Guard([] {
        throw Error("Error #22: Invalid argument",
                    "The file is a Berkeley DB hash database, not a B-tree.\nBDB0004 unexpected");
    });
    EXPECT_EQ(seen.count, 1);
    const QString rule = "---------------------------\n";
    EXPECT_EQ(
        copied,
        rule + seen.title + "\n" + rule + "Error #22: Invalid argument.\n" + rule + "OK\n" + rule +
            "The file is a Berkeley DB hash database, not a B-tree.\nBDB0004 unexpected\n" + rule);
}

}  // namespace
