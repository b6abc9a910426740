#pragma once

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Drives the modal windows that a click opens: each act runs on every showing of a modal widget
// of its type, while the click that opened it is still blocked in that widget's own loop, so
// that a window that comes again (or a second one) is met too rather than left to hang the
// test. Acts are dropped with the driver, so none outlives the click it was meant for.
class ModalDriver {
  public:
    ModalDriver() = default;
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    template <class W>
    void On(std::function<void(W*)> act) {
        auto* timer = new QTimer(&context_);
        // The showing being acted on: an act that waits lets this timer run meanwhile. It ends
        // when its widget hides, so that the same box shown again is met again.
        auto acting = std::make_shared<QPointer<QWidget>>();
        auto ended = [acting] {
            if (*acting != nullptr && !(*acting)->isVisible()) {
                acting->clear();
            }
        };
        QObject::connect(timer, &QTimer::timeout, timer, [acting, ended, act] {
            ended();
            if (*acting != nullptr) {
                return;
            }
            if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
                *acting = widget;
                act(widget);
                ended();
                // An act that left its widget up would hang the test: close it after a while.
                QTimer::singleShot(5000, widget, [widget, ended] {
                    if (auto* dialog = qobject_cast<QDialog*>(widget);
                        dialog && dialog->isVisible()) {
                        ADD_FAILURE()
                            << "a modal window stayed up: " << dialog->metaObject()->className();
                        dialog->reject();
                        ended();
                    }
                });
            }
        });
        timer->start(5);
    }

    // Goes to the path's directory, types its name and presses Enter. (On the offscreen
    // platform the name box does not keep the focus, so the dialog rewrites a long typed path
    // while it selects the directories on the way; the end-to-end test types whole paths.)
    void TypeIntoFileDialog(const QString& path) {
        On<QFileDialog>([path](QFileDialog* dialog) {
            const QFileInfo info(path);
            QString name = path;
            if (info.isAbsolute()) {
                dialog->setDirectory(info.absolutePath());
                name = info.fileName();
            }
            // The dialog fills in the last file once it has read the directory, which may come
            // after the typing: like a user, type again until the box shows what was typed.
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            for (int attempt = 0; attempt < 20; ++attempt) {
                edit->clear();
                QTest::keyClicks(edit, name);
                QTest::qWait(20);
                if (edit->text() == name) {
                    break;
                }
            }
            if (edit->completer() != nullptr && edit->completer()->popup()->isVisible()) {
                QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
            }
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }

    // The first error box; count counts every one that came.
    struct SeenBox {
        int count = 0;
        QString text, title, details;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    // Records the next error box and closes it with its OK button, after doing what first does.
    // Every test expects one box at most: a further box is counted, closed and fails the test,
    // named by its caption and text.
    void ReadErrorBox(SeenBox& seen, const std::function<void(QMessageBox*)>& first = {}) {
        On<QMessageBox>([&seen, first](QMessageBox* box) {
            if (++seen.count > 1) {
                ADD_FAILURE() << "error box " << seen.count << " came after \""
                              << seen.text.toStdString() << "\": caption \""
                              << box->windowTitle().toStdString() << "\", text \""
                              << box->text().toStdString() << "\"";
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (first) {
                first(box);
            }
            seen.text = box->text();
            seen.title = box->windowTitle();
            seen.details = box->detailedText();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        });
    }

    // What the password dialog showed, each time it came.
    struct SeenPassword {
        QString caption, prompt, note, entryName, dialogName;
        bool noteShown = false, masked = false, focusInEntry = false, okIsDefault = false;
        int maxLength = 0;
    };

    // Types each answer in turn into the password dialog and presses Enter; for none, Escape.
    // A showing past the answers is cancelled and fails the test.
    void AnswerPasswordDialog(const std::vector<std::optional<QString>>& answers,
                              std::vector<SeenPassword>& seen) {
        On<QDialog>([answers, &seen](QDialog* dialog) {
            if (dialog->objectName() != "PasswordDialog") {
                return;  // a box or the file dialog: another act's
            }
            auto* entry = dialog->findChild<QLineEdit*>();
            auto* prompt = dialog->findChild<QLabel*>("prompt");
            auto* note = dialog->findChild<QLabel*>("note");
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (entry == nullptr || prompt == nullptr || note == nullptr || buttons == nullptr) {
                ADD_FAILURE() << "the password dialog lacks its entry, lines or buttons";
                dialog->reject();
                return;
            }
            SeenPassword shown;
            shown.caption = dialog->windowTitle();
            shown.dialogName = dialog->accessibleName();
            shown.prompt = prompt->text();
            shown.note = note->text();
            shown.noteShown = note->isVisibleTo(dialog);
            shown.entryName = entry->accessibleName();
            shown.masked = entry->echoMode() == QLineEdit::Password;
            shown.focusInEntry = dialog->focusWidget() == entry;
            shown.okIsDefault = buttons->button(QDialogButtonBox::Ok)->isDefault();
            shown.maxLength = entry->maxLength();
            seen.push_back(shown);
            if (seen.size() > answers.size()) {
                ADD_FAILURE() << "the password dialog came " << seen.size() << " times";
                QTest::keyClick(entry, Qt::Key_Escape);
                return;
            }
            const std::optional<QString>& answer = answers[seen.size() - 1];
            if (!answer) {
                QTest::keyClick(entry, Qt::Key_Escape);
                return;
            }
            // Each character as a key with its text, as a keyboard of any layout gives it: the
            // test library's own clicks know ASCII keys only.
            for (const QChar c : *answer) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(entry, &press);
                QApplication::sendEvent(entry, &release);
            }
            if (entry->text() != *answer) {
                ADD_FAILURE() << "the entry took " << entry->text().size() << " characters of "
                              << answer->size();
            }
            QTest::keyClick(entry, Qt::Key_Return);
        });
    }

  private:
    QObject context_;
};

using SeenBox = ModalDriver::SeenBox;
