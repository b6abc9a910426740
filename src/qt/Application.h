#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <string>
#include <vector>

#include "Error.h"

// The application object: owns the event loop and shows every error that escapes an event
// handler in the error box, after which the loop goes on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);

    static TApplication& Current() { return *static_cast<TApplication*>(qApp); }

    // Runs an event handler; no exception may unwind through Qt's frames.
    template <class Handler>
    static void Guard(Handler&& handler) noexcept {
        CatchAll(handler, [](const std::exception& e) { Current().ShowException(e); });
    }

    void ShowException(const std::exception& e);

    // "--help", "--version" and an unknown option are answered on the terminal and end the
    // process. This needs no display, so it runs before the application object exists; the
    // toolkit's own options, which that object takes, pass.
    static void AnswerHelpOrVersion(int argc, char** argv);

    // The files named in the arguments (argv once Qt has taken its own options), each as the
    // bytes given: a file's name is bytes, which the toolkit's decoding would change where they
    // are not UTF-8. An unknown option is answered on the terminal, as given, and ends the process.
    static std::vector<std::string> ParseCommandLine(int argc, char** argv);

  private:
    QString title_;
};
