#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "OpenDialog.h"

class ReportRun;
#include "ui_Unit1.h"

// The main window: the statistics pane and its two buttons. A file can also be handed to it
// on the command line or dropped on it; either is reported as if chosen in the dialog.
class TForm1 : public QWidget {
  public:
    explicit TForm1(QWidget* parent = nullptr);

    void FormCreate();
    void btn1Click();
    void btn2Click();
    void FormDrop(const QList<QUrl>& urls);

    // The files named on the command line: one is reported, more are refused in the error box.
    void OpenGivenFiles(const QStringList& files);

    Ui::TForm1 ui;
    TOpenDialog dlgOpen1;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void OpenAsChosen(const QString& path);
    void ReportChosenFile();

    ReportRun* report_ = nullptr;  // the report running, if any
    bool closing_ = false;
};
