#pragma once

#include <QString>

class QWidget;

// The open-file dialog as the report's command uses it: Execute shows it modally and says
// whether a file was confirmed, FileName is that file. The chosen file need not exist: a typed
// name comes back as typed, made absolute. Each showing starts at the last confirmed path.
class TOpenDialog {
  public:
    explicit TOpenDialog(QWidget* owner) : owner_(owner) {}

    bool Execute();
    const QString& FileName() const { return fileName_; }
    // A path chosen elsewhere (command line, drop): the next showing starts at it.
    void SetFileName(const QString& path) { fileName_ = path; }

  private:
    QWidget* owner_;
    QString fileName_;
};
