#include "Unit1.h"

#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include "Application.h"
#include "BtreeReport.h"
#include "db_h.h"

namespace {

class MemoLines : public TextLines {
  public:
    explicit MemoLines(QPlainTextEdit& memo) : memo_(memo) {}
    void Clear() override { memo_.clear(); }
    void Add(const std::string& line) override {
        memo_.appendPlainText(
            QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
    }

  private:
    QPlainTextEdit& memo_;
};

// The library's work blocks the window; the busy cursor says it has not hung.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

static void InitResources() {
    Q_INIT_RESOURCE(quillmere);
}  // they live in a static library

TForm1::TForm1(QWidget* parent) : QWidget(parent), dlgOpen1(this) {
    InitResources();
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(QIcon(":/quillmere.svg"));
    // Where the designed font is missing, another fixed-pitch one keeps the columns.
    QFont paneFont = ui.Memo->font();
    paneFont.setStyleHint(QFont::TypeWriter);
    paneFont.setFixedPitch(true);
    ui.Memo->setFont(paneFont);
    ui.Memo->setFocus();

    connect(ui.btn1, &QPushButton::clicked, this,
            [this] { TApplication::Guard([this] { btn1Click(); }); });
    connect(ui.btn2, &QPushButton::clicked, this,
            [this] { TApplication::Guard([this] { btn2Click(); }); });

    TApplication::Guard([this] { FormCreate(); });
}

void TForm1::FormCreate() {
    db_h::LoadDbLibrary();
}

void TForm1::btn1Click() {
    if (!dlgOpen1.Execute() || dlgOpen1.FileName().isEmpty()) {
        return;
    }
    BusyCursor busy;
    MemoLines lines(*ui.Memo);
    ReportBtreeStats(QFile::encodeName(dlgOpen1.FileName()).toStdString(), lines);
}

void TForm1::btn2Click() {
    close();
}
