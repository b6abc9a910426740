#pragma once

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>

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

  private:
    QObject context_;
};

using SeenBox = ModalDriver::SeenBox;
