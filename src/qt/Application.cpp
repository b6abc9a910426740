#include "Application.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "Error.h"
#include "ErrorBox.h"
#include "Policy.h"
#include "WindowMessages.h"

namespace {

// Ctrl+C copies the box as text, caption and message between rules, as users of the
// original platform's message box know it, then the details.
class ErrorBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            const QString rule = "---------------------------\n";
            // The details, where the box has them, after the buttons' line and a rule of
            // their own, as the toolkit's own box lays its copy out.
            const QString details =
                detailedText().isEmpty() ? QString() : detailedText() + '\n' + rule;
            QGuiApplication::clipboard()->setText(rule + windowTitle() + '\n' + rule + text() +
                                                  '\n' + rule + "OK\n" + rule + details);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(QString::fromLocal8Bit(ApplicationTitle(
          QFileInfo(QApplication::applicationFilePath()).fileName().toLocal8Bit().toStdString()))) {
}

void TApplication::ShowException(const std::exception& e) {
    QString message = QString::fromLocal8Bit(ErrorBoxText(e.what()));
    message.replace("\r\n", "\n");
    ErrorBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok, activeWindow());
    box.setTextFormat(Qt::PlainText);
    if (const auto* error = dynamic_cast<const Error*>(&e); error && !error->Details().empty()) {
        box.setDetailedText(QString::fromLocal8Bit(ErrorBoxDetails(error->Details())));
    }
    box.exec();
}

namespace {

void DescribeCommandLine(QCommandLineParser& parser) {
    QCoreApplication::setApplicationVersion(QUILLMERE_VERSION);
    parser.setApplicationDescription(
        "Shows the statistics of a Berkeley DB database file of any "
        "kind: B-tree, recno, hash, queue or heap.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("--", QString::fromStdString(EndOfOptionsHelp()), "[--]");
    parser.addPositionalArgument("file", "The database file to report on at start.", "[file]");
    // "-x.db" is one unknown option, not four; "--" ends the options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// The options the window's application object takes for itself and removes from the arguments
// (QGuiApplication's, QApplication's and those of the X11 platform), known to the parse that
// comes before it only so that they are no unknown options there; the help does not list them.
void DescribeToolkitOptions(QCommandLineParser& parser) {
    static const char* const valued[] = {"platform",      "platformpluginpath",
                                         "platformtheme", "plugin",
                                         "qmljsdebugger", "qwindowgeometry",
                                         "qwindowicon",   "qwindowtitle",
                                         "session",       "display",
                                         "geometry",      "title",
                                         "icon",          "name",
                                         "style",         "stylesheet"};
    static const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : valued) {
        QCommandLineOption option(name, QString(), "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QStringList Decoded(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Where among the arguments is the unknown option that the parse names without its dashes and
// any value; 0 if none.
int GivenOption(const QStringList& arguments, const QString& name) {
    for (int i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        const QString& argument = arguments[i];
        const int dashes = argument.startsWith("--") ? 2 : 1;
        if (argument.startsWith('-') && argument.mid(dashes).section('=', 0, 0) == name) {
            return i;
        }
    }
    return 0;
}

// An unknown option is named as given, with how a file of that name is given, and ends the
// process; the parse's other answers are the toolkit's. The options, and their messages,
// decoded for display.
void RefuseUnknownOption(bool parsed, const QCommandLineParser& parser,
                         const QStringList& arguments, char** argv) {
    if (parsed || parser.unknownOptionNames().isEmpty()) {
        return;
    }
    if (const int at = GivenOption(arguments, parser.unknownOptionNames().first()); at > 0) {
        const std::string message =
            QCoreApplication::applicationName().toLocal8Bit().toStdString() + ": " +
            ErrorBoxText(UnknownOptionMessage(argv[at])) + "\n";
        std::fputs(message.c_str(), stderr);
        std::exit(EXIT_FAILURE);
    }
}

}  // namespace

void TApplication::AnswerHelpOrVersion(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    DescribeToolkitOptions(parser);
    const QStringList arguments = Decoded(argc, argv);
    const bool parsed = parser.parse(arguments);  // other errors are left to the full parse
    if (parser.isSet("help")) {
        parser.showHelp(0);
    }
    if (parser.isSet("version")) {
        // And what confines the report program on this system, as the kernel answers now.
        QCoreApplication::setApplicationVersion(QString(QUILLMERE_VERSION) + "\n" +
                                                QString::fromStdString(ConfinementSummary()));
        parser.showVersion();
    }
    RefuseUnknownOption(parsed, parser, arguments, argv);
}

std::vector<std::string> TApplication::ParseCommandLine(int argc, char** argv) {
    const QStringList arguments = Decoded(argc, argv);
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    RefuseUnknownOption(parser.parse(arguments), parser, arguments, argv);
    parser.process(arguments);
    // The parser's own rule for what is a file, over the bytes: "--" ends the options, "-" alone
    // is a file, any other word beginning with "-" an option (which the parse has answered).
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (!options || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
        }
    }
    return files;
}
