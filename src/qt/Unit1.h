#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "OpenDialog.h"
#include "ReportSession.h"
#include "ui_Unit1.h"

// The main window: the statistics pane and its two buttons. A file can also be handed to it
// on the command line or dropped on it; either is reported as if chosen in the dialog.
// TForm1, Unit1, Memo, btn1Click, btn2Click, FormCreate, dlgOpen1: design names kept on purpose.
class TForm1 : public QWidget {
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void btn1Click();
    void btn2Click();
    void FormDrop(const QList<QUrl>& urls);

    // The files named on the command line, as their bytes: one is reported, more are refused in
    // the error box.
    void OpenGivenFiles(const std::vector<std::string>& files);

    Ui::TForm1 ui;
    TOpenDialog dlgOpen1;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    class ReportLoop;  // a running report over the window's event loop

    std::unique_ptr<ReportLoop> loop_;
    ReportSession session_;
};

// The program once its command line is read: the window shown, the file named there reported
// from inside the event loop, and the loop until the window has gone; returns the exit code.
int RunMainWindow(const std::vector<std::string>& files);
