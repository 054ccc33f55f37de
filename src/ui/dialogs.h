#pragma once
// The four blocking dialogs and the desktop alert.

#include "core/ports.h"

#include <QDialog>

class QLineEdit;

namespace talo::ui
{

class MessageDialogs final : public Dialogs
{
public:
    // Yes/No without icon; only the two buttons answer it.
    Answer askQuestion(const std::string &title, const std::string &text) override;
    // OK without icon; Escape and the close box count as OK.
    void showMessage(const std::string &title, const std::string &text) override;
    std::string promptText(const std::string &title,
        const std::string &message,
        const std::string &defaultText) override;
    // Waits like the others, but leaves the other windows usable.
    void showInformation(const std::string &title, const std::string &text) override;
};

// The one-line name prompt: 300 x 130, centred, no close box.
class TextPrompt final : public QDialog
{
public:
    TextPrompt(const QString &title, const QString &message, const QString &defaultText);

    QString enteredText() const;
    void setVisible(bool visible) override;

private:
    QLineEdit *field_ = nullptr;
};

class DesktopAlert final : public Alert
{
public:
    void beep(AlertKind kind) override;
};

} // namespace talo::ui
