#pragma once

#include <QWidget>

#include "OpenDialog.h"
#include "ui_Unit1.h"

// The main window: the statistics pane and its two buttons.
class TForm1 : public QWidget {
  public:
    explicit TForm1(QWidget* parent = nullptr);

    void FormCreate();
    void btn1Click();
    void btn2Click();

    Ui::TForm1 ui;
    TOpenDialog dlgOpen1;
};
