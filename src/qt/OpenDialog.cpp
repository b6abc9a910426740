#include "OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// Qt's own dialog: the desktop's dialogs refuse a typed name of a file that does not exist.
// While the user types a path, the dialog also selects each directory on the way in its list
// and would then open the first of them; the name typed is what the user chose.
class FileDialog : public QFileDialog {
  public:
    explicit FileDialog(QWidget* owner) : QFileDialog(owner) {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::AnyFile);
        setAcceptMode(QFileDialog::AcceptOpen);
    }

    QString chosen;

  protected:
    void accept() override {
        const auto* edit = findChild<QLineEdit*>("fileNameEdit");
        const QString typed = edit != nullptr ? edit->text() : QString();
        if (!typed.isEmpty()) {
            const QFileInfo info(QDir::cleanPath(directory().absoluteFilePath(typed)));
            if (!info.isDir()) {
                chosen = info.absoluteFilePath();
                // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QFileDialog's checks
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

bool TOpenDialog::Execute() {
    FileDialog dialog(owner_);
    if (!fileName_.isEmpty()) {
        dialog.selectFile(fileName_);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    if (dialog.chosen.isEmpty()) {
        const QStringList files = dialog.selectedFiles();
        dialog.chosen = files.isEmpty() ? QString() : files.first();
    }
    fileName_ = dialog.chosen;
    return true;
}
