#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "Application.h"
#include "PasswordDialog.h"
#include "Reaper.h"
#include "TextLines.h"
#include "db_h.h"

namespace {

// The pane as the form holds it, once its controls exist.
class MemoLines : public TextLines {
  public:
    explicit MemoLines(Ui::TForm1& ui) : ui_(ui) {}
    void Clear() override {
        ui_.Memo->clear();
        progress_ = false;
    }
    void Add(const std::string& line) override {
        DropProgress();  // it gives way to the report's own lines
        ui_.Memo->appendPlainText(
            QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
    }
    // How far a long report has come, as the pane's last line while it runs.
    void ShowProgress(const std::string& line) {
        DropProgress();
        if (!line.empty()) {
            ui_.Memo->appendPlainText(QString::fromStdString(line));
            progress_ = true;
        }
    }
    // A report is read from its first line, the caret on it: the pane follows the lines to its
    // end as they come.
    void ShowTop() {
        ui_.Memo->moveCursor(QTextCursor::Start);
        ui_.Memo->verticalScrollBar()->setValue(0);
        ui_.Memo->horizontalScrollBar()->setValue(0);
    }

  private:
    void DropProgress() {
        if (progress_) {
            QTextCursor last(ui_.Memo->document()->lastBlock());
            last.select(QTextCursor::BlockUnderCursor);
            last.removeSelectedText();
            if (ui_.Memo->document()->blockCount() == 1 && last.block().text().isEmpty()) {
                ui_.Memo->clear();  // it was the only line
            }
            progress_ = false;
        }
    }

    Ui::TForm1& ui_;
    bool progress_ = false;
};

// A drag is taken as a copy only: accepting a move would let the source delete its file.
bool TakeAsCopy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// A screen reader announces the main window as a frame, as it does other programs' main
// windows: the toolkit exposes a plain top-level widget as a filler.
QAccessibleInterface* MainWindowAccessible(const QString&, QObject* object) {
    if (auto* form = dynamic_cast<TForm1*>(object)) {
        return new QAccessibleWidget(form, QAccessible::Window);
    }
    return nullptr;
}

// A dropped file's name as its bytes: the address holds them percent-encoded, and decoding it to
// text would change those that are not UTF-8.
std::string LocalFileName(const QUrl& url) {
    if (!url.host().isEmpty()) {
        return QFile::encodeName(url.toLocalFile()).toStdString();  // a share's path: "//host/..."
    }
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

// The events go on while the worker reads: the window repaints and moves, Escape stops the
// report, and closing the window ends the worker with it. The worker's output wakes the loop,
// as does the clock.
class TForm1::ReportLoop : public ReportWindow {
  public:
    ReportLoop(QWidget* form, Ui::TForm1& ui, TOpenDialog& dialog)
        : form_(form), lines_(ui), dialog_(dialog) {}

    TextLines& Lines() { return lines_; }

    // The window stays responsive while the worker reads; the busy cursor says a report runs.
    void Busy(bool busy) override {
        if (busy) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            lines_.ShowTop();  // the report has ended, whole or not
            QGuiApplication::restoreOverrideCursor();
        }
    }

    void Progress(const std::string& line) override { lines_.ShowProgress(line); }

    void Choose(const std::string& path) override {
        dialog_.SetFileName(QFile::decodeName(QByteArray::fromStdString(path)));
    }

    void Watch(std::intptr_t handle) override {
        output_ =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
        QObject::connect(output_.get(), &QSocketNotifier::activated, &loop_, [this] { Wake(); });
    }

    void Run(ReportSession& session) override {
        session_ = &session;
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, &loop_, [this] { Wake(); });
        clock.start(kClockMs);
        loop_.exec();
        output_.reset();
        session_ = nullptr;
    }

    std::optional<Secret> AskPassword(const std::string& path, const std::string& note) override {
        return ::AskPassword(form_, path, note);
    }

  private:
    void Wake() {
        if (!session_->Wake()) {
            // The ended report's descriptor may be closed already (or by the reaper soon): the
            // loop must not poll it again before it returns.
            output_.reset();
            loop_.quit();
        }
    }

    QWidget* form_;
    MemoLines lines_;
    TOpenDialog& dialog_;
    QEventLoop loop_;
    std::unique_ptr<QSocketNotifier> output_;
    ReportSession* session_ = nullptr;
};

static void InitResources() {
    Q_INIT_RESOURCE(quillmere);
}  // they live in a static library

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      dlgOpen1(this),
      loop_(std::make_unique<ReportLoop>(this, ui, dlgOpen1)),
      session_(loop_->Lines(), *loop_) {
    InitResources();
    [[maybe_unused]] static const bool accessibleInstalled =
        (QAccessible::installFactory(MainWindowAccessible), true);
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon([] {  // read as PNG: no image plugin, the SVG one least of all, at start
        QIcon icon;
        for (int side : {16, 24, 32, 48, 64, 128}) {
            QImageReader png(QString(":/icons/quillmere-%1.png").arg(side), "png");
            png.setAutoDetectImageFormat(false);
            icon.addPixmap(QPixmap::fromImage(png.read()));
        }
        return icon;
    }());
    // Courier New 8; where it is missing, another fixed-pitch one keeps the columns. Set here
    // whole, once, since the form cannot give the hint and each setting resolves the font.
    QFont paneFont("Courier New", 8);
    paneFont.setStyleStrategy(QFont::PreferDefault);
    paneFont.setStyleHint(QFont::TypeWriter);
    paneFont.setFixedPitch(true);
    ui.Memo->setFont(paneFont);
    ui.Memo->setFocus();
    // Drops on the pane go to the window, which reports a file instead of inserting its name.
    ui.Memo->setAcceptDrops(false);
    ui.Memo->viewport()->setAcceptDrops(false);
    setAcceptDrops(true);

    connect(ui.btn1, &QPushButton::clicked, this,
            [this] { TApplication::Guard([this] { btn1Click(); }); });
    connect(ui.btn2, &QPushButton::clicked, this,
            [this] { TApplication::Guard([this] { btn2Click(); }); });

    TApplication::Guard([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    db_h::LoadDbLibrary();
}

void TForm1::btn1Click() {
    session_.OpenChosen([this] {
        return dlgOpen1.Execute() ? QFile::encodeName(dlgOpen1.FileName()).toStdString()
                                  : std::string();
    });
}

void TForm1::OpenGivenFiles(const std::vector<std::string>& files) {
    TApplication::Guard([&] { session_.OpenGiven(files); });
}

void TForm1::FormDrop(const QList<QUrl>& urls) {
    const bool allFiles = std::all_of(urls.begin(), urls.end(), [](const QUrl& url) {
        return url.isLocalFile() && !url.toLocalFile().isEmpty();
    });
    session_.Drop(static_cast<std::size_t>(urls.size()), allFiles,
                  [&] { return LocalFileName(urls.first()); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    TakeAsCopy(event);  // whatever it holds: the drop itself then says why it is refused
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    TakeAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // The source learns whether the drop was taken; a refused one is not.
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        TakeAsCopy(event);
    } else {
        event->ignore();
    }
    // Once the drop has returned to its source: neither the report nor the box may hold it.
    QTimer::singleShot(0, this, [this, urls] { TApplication::Guard([&] { FormDrop(urls); }); });
}

// Escape reaches the window from the pane and the buttons, which leave it alone: it stops a
// running report, and does nothing otherwise.
void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && session_.Escape()) {
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    session_.Close();
    QWidget::closeEvent(event);
}

void TForm1::btn2Click() {
    close();
}

int RunMainWindow(const std::vector<std::string>& files) {
    TForm1 Form1;
    Form1.show();
    // Started by the loop, as a click's report is: closing the window during it then ends the
    // loop. Run before the loop, it would end with the window and leave the loop to run on.
    QTimer::singleShot(0, &Form1, [&Form1, &files] { Form1.OpenGivenFiles(files); });
    const int code = TApplication::exec();
    // The window is gone: what its reports left behind (a worker the system is still taking
    // down, a folder of many files) is put away before the program ends.
    FinishReaping(std::chrono::seconds(5));
    return code;
}
