/*
 * Shows the game's dialogs and holds the caller until each is answered, by running a nested event
 * loop inside the call. Texts arrive as Windows-1252 bytes and become Qt strings on the way in;
 * the typed text is turned back on the way out. Each box lives on the stack of its call and is
 * gone when the call returns. Three of the dialogs are modal, while the information box runs its
 * own loop to stay modeless.
 */
#include "ui/dialogs.h"

#include "core/cp1252.h"
#include "ui/window_base.h"
#include "ui/window_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace talo::ui
{

namespace
{

// Without a cancel action: QMessageBox would otherwise let Escape and the close box pick "No".
class QuestionBox final : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    // The cancel key is accepted and swallowed here, so it neither answers the question nor
    // travels on to a parent widget. Other keys keep their usual effect, such as Enter pressing
    // the default button.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// The program's foreground window owns the dialog, when it has one.
QWidget *owner()
{
    // Null when no window of the application is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}

} // namespace

Answer MessageDialogs::askQuestion(const std::string &title, const std::string &text)
{
    QuestionBox box(QMessageBox::NoIcon,
        fromCp1252(title),
        fromCp1252(text),
        QMessageBox::Yes | QMessageBox::No,
        owner());
    box.setObjectName(QStringLiteral("question"));
    // Keeps Qt from guessing at rich text, so characters such as < in the text appear as they are.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    if (clicked == box.button(QMessageBox::Yes))
        return Answer::Yes;
    if (clicked == box.button(QMessageBox::No))
        return Answer::No;
    // Reached when the loop ended without either button being clicked.
    return Answer::Failed;
}

void MessageDialogs::showMessage(const std::string &title, const std::string &text)
{
    QMessageBox box(
        QMessageBox::NoIcon, fromCp1252(title), fromCp1252(text), QMessageBox::Ok, owner());
    box.setObjectName(QStringLiteral("message"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::string MessageDialogs::promptText(
    const std::string &title, const std::string &message, const std::string &defaultText)
{
    TextPrompt prompt(fromCp1252(title), fromCp1252(message), fromCp1252(defaultText));
    // Escape rejects the dialog and gives an empty string, the same result as accepting an empty
    // field, so callers cannot tell the two apart.
    if (prompt.exec() != QDialog::Accepted)
        return {};
    return cp1252::fromUtf8Lossy(prompt.enteredText().toStdString());
}

void MessageDialogs::showInformation(const std::string &title, const std::string &text)
{
    // No owner and no modality: the other windows go on taking clicks, which queue up as
    // events until the box is gone.
    QMessageBox box(QMessageBox::Information, fromCp1252(title), fromCp1252(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("information"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::NonModal);
    // exec() on the box would make it modal whatever was set above, hence show() with a separate
    // loop. The finished signal comes for the button, Escape and the close box alike, so each of
    // them ends the wait.
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

TextPrompt::TextPrompt(const QString &title, const QString &message, const QString &defaultText)
    : QDialog(owner(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("prompt"));
    setWindowTitle(title);
    // 300 x 130 and the corner are the outer frame's; the controls sit in what is left inside.
    fixOuterSize(this, QSize(300, 130));
    // 150 and 65 are half of the frame size: on a 1920 x 1080 screen at the origin the corner is
    // 810, 475. Without a screen the position is left to the window system.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        moveFrameTo(
            this, QPoint(area.x() + area.width() / 2 - 150, area.y() + area.height() / 2 - 65));
    }

    auto *label = new QLabel(message, this);
    label->setObjectName(QStringLiteral("promptMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(10, 10, 280, 22);

    // A child of the dialog, as are the label and the button, so Qt deletes them together and
    // field_ stays valid as long as the prompt.
    field_ = new QLineEdit(defaultText, this);
    field_->setObjectName(QStringLiteral("promptField"));
    field_->setGeometry(10, 32, 275, 21);
    field_->setCursorPosition(static_cast<int>(defaultText.size()));
    field_->deselect();
    label->setBuddy(field_);
    field_->setAccessibleName(message);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("promptOk"));
    ok->setGeometry(110, 67, 80, 25);
    // As the default button it also answers Enter in the field, so typing a name and pressing
    // Enter accepts.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    field_->setFocus();
}

// exec() shows the dialog through this call, so the cursor is put right after the base class has
// moved the focus; what the constructor set would not last.
void TextPrompt::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    // QDialog hands the field its focus as if by Tab, which selects the default text.
    if (visible) {
        field_->deselect();
        // False moves the cursor to the end without marking text, so typing extends the default
        // instead of replacing it.
        field_->end(false);
    }
}

QString TextPrompt::enteredText() const
{
    return field_->text();
}

// Every kind of alert gives the same desktop sound.
void DesktopAlert::beep(AlertKind)
{
    QApplication::beep();
}

} // namespace talo::ui
