#pragma once

#include <QApplication>
#include <QString>
#include <exception>

// The application object: owns the event loop and shows every error that escapes an event
// handler in the error box, after which the loop goes on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);

    static TApplication& Current() { return *static_cast<TApplication*>(qApp); }

    // Runs an event handler; no exception may unwind through Qt's frames.
    template <class Handler>
    static void Guard(Handler&& handler) noexcept {
        try {
            handler();
        } catch (const std::exception& e) {
            Current().ShowException(e);
        } catch (...) {
            Current().ShowException(std::runtime_error("Unknown error"));
        }
    }

    void ShowException(const std::exception& e);
    const QString& Title() const { return title_; }

  private:
    QString title_;
};

// The executable's file name up to its first period, all but the first character in lower case.
QString ApplicationTitle(const QString& executableFileName);

// The message as the box shows it: a period added after a last character above '.'.
QString ErrorBoxText(const QString& message);
