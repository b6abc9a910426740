/*
 * Builds the password dialog in code, runs it modally and turns the entry's text into a Secret.
 * The typed text passes through a QString and then a UTF-8 QByteArray, and each is wiped as soon
 * as the next step no longer needs it. The widgets are children of the dialog on the stack, so
 * they go when the function returns.
 */
#include "PasswordDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ReportBounds.h"
#include "WindowMessages.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Overwrites the characters in place, where the string holds the only copy of them.
void Wipe(QString& text) {
    // The non-const begin() detaches a shared string first, so with a second holder only a fresh
    // copy would be overwritten.
    std::fill(text.begin(), text.end(), QChar(u'\0'));
    text.clear();
}

void Wipe(QByteArray& bytes) {
    WipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

}  // namespace

std::optional<Secret> AskPassword(QWidget* owner, const std::string& path,
                                  const std::string& note) {
    QDialog dialog(owner);
    dialog.setObjectName("PasswordDialog");
    dialog.setWindowTitle(Q(PasswordCaption()));
    dialog.setAccessibleName(Q(PasswordCaption()));
    // The path is raw bytes; it is decoded only to be shown in the prompt.
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    auto* prompt = new QLabel(Q(PasswordPrompt(name.toStdString())), &dialog);
    prompt->setObjectName("prompt");
    prompt->setWordWrap(true);
    auto* entry = new QLineEdit(&dialog);
    entry->setEchoMode(QLineEdit::Password);
    entry->setMaxLength(static_cast<int>(kMaxPasswordCharacters));
    entry->setAccessibleName(Q(PasswordCaption()));
    entry->setAccessibleDescription(prompt->text());
    prompt->setBuddy(entry);
    auto* noteLine = new QLabel(Q(note), &dialog);
    noteLine->setObjectName("note");
    noteLine->setWordWrap(true);
    noteLine->setVisible(!note.empty());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(prompt);
    layout->addWidget(entry);
    layout->addWidget(noteLine);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(320);
    entry->setFocus();

    const bool confirmed = dialog.exec() == QDialog::Accepted;
    QString typed = entry->text();
    // The entry's own text goes first: what the toolkit holds beyond it is not ours to reach.
    entry->setText(QString(typed.size(), QChar(u'\0')));
    entry->clear();
    // Cancel and Escape give nullopt, while OK on an empty entry gives a Secret of size 0, so the
    // caller can tell them apart.
    if (!confirmed) {
        Wipe(typed);
        return std::nullopt;
    }
    QByteArray bytes = typed.toUtf8();
    Wipe(typed);
    // Sized in bytes, not characters: a typed "é" is one character but two bytes in UTF-8.
    Secret password(static_cast<std::size_t>(bytes.size()));
    password.Append({bytes.constData(), static_cast<std::size_t>(bytes.size())});
    Wipe(bytes);
    return password;
}
