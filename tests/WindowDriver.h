#pragma once

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>

// Drives the modal windows that a click opens: each act runs once a modal widget of its type
// is up, while the click that opened it is still blocked in that widget's own loop. Acts that
// found no widget are dropped with the driver, so none outlives the click it was meant for.
class ModalDriver {
  public:
    ModalDriver() = default;
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    template <class W>
    void On(std::function<void(W*)> act) {
        auto* timer = new QTimer(&context_);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
                timer->stop();
                act(widget);
                // An act that left its widget up would hang the test: close it after a while.
                QTimer::singleShot(5000, widget, [widget] {
                    if (auto* dialog = qobject_cast<QDialog*>(widget);
                        dialog && dialog->isVisible()) {
                        ADD_FAILURE()
                            << "a modal window stayed up: " << dialog->metaObject()->className();
                        dialog->reject();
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

    struct SeenBox {
        int count = 0;
        QString text, title, details;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    // Records the next error box and closes it with its OK button, after doing what first does.
    void ReadErrorBox(SeenBox& seen, std::function<void(QMessageBox*)> first = {}) {
        On<QMessageBox>([&seen, first](QMessageBox* box) {
            if (first) {
                first(box);
            }
            ++seen.count;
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
