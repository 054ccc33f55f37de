/*
 * Checks the real Qt dialogs: which way of closing gives which answer, what text, icon and
 * captions they show, and where the prompt sits. A dialog call blocks until its box is gone, so
 * such a test first hands whenShown a callback that inspects and dismisses the box, and only then
 * makes the call. The callback copies what it saw into locals, which are compared after the call
 * has returned. Umlauts go in as single bytes and are compared as QString, so the conversion is
 * covered too.
 */
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui_test_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

using test::whenShown;

// The cast is unchecked, so box must be a QMessageBox. button() gives null for a button the box
// does not have, and the callers use the result at once.
QAbstractButton *standardButton(QWidget *box, QMessageBox::StandardButton which)
{
    return static_cast<QMessageBox *>(box)->button(which);
}

// Only Yes and No answer the question; Escape and the close box leave it open.
TEST(Dialogs, QuestionIsAnsweredOnlyByItsButtons)
{
    struct Case {
        const char *what;
        std::function<void(QWidget *)> answer;
        Answer expected;
    };
    const std::vector<Case> cases{
        {"Yes",
            [](QWidget *b) {
                standardButton(b, QMessageBox::Yes)->click();
            },
            Answer::Yes},
        {"No",
            [](QWidget *b) {
                standardButton(b, QMessageBox::No)->click();
            },
            Answer::No},
        {"Enter picks the default",
            [](QWidget *b) {
                // Goes to the box rather than to a button, so the default button decides, and that
                // has to be Yes.
                QTest::keyClick(b, Qt::Key_Return);
            },
            Answer::Yes},
    };
    for (const Case &c : cases) {
        bool stayedOpen = false;
        whenShown({}, [&](QWidget *box) {
            // Both attempts come before the real answer; if either closed the box, isVisible()
            // would give false and the check on stayedOpen would fail.
            QTest::keyClick(box, Qt::Key_Escape);
            box->close();
            stayedOpen = box->isVisible();
            c.answer(box);
        });
        EXPECT_EQ(MessageDialogs().askQuestion("Name", "Ist es ok das Anna als Name ?"), c.expected)
            << c.what;
        EXPECT_TRUE(stayedOpen) << c.what;
    }
}

TEST(Dialogs, QuestionShowsTitleTextWithoutIcon)
{
    QString title, text;
    // Starts with an icon the box must not have, so the check fails if the callback never ran.
    QMessageBox::Icon icon = QMessageBox::Warning;
    // Only compared with null after the call, since the button may be gone together with its box
    // by then.
    QPushButton *defaultButton = nullptr;
    whenShown({}, [&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        defaultButton = box->defaultButton();
        box->button(QMessageBox::No)->click();
    });
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // of "chtest" would become part of the number after \x.
    MessageDialogs().askQuestion("Nochmal ?",
        "Super\nM\xF6"
        "chtest du nochmal spielen ?");
    EXPECT_EQ(title, QStringLiteral("Nochmal ?"));
    EXPECT_EQ(text, QStringLiteral("Super\nMöchtest du nochmal spielen ?"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_NE(defaultButton, nullptr);
}

// A message returns whichever way it is dismissed.
TEST(Dialogs, MessageReturnsOnOkEscapeAndClose)
{
    const std::vector<std::function<void(QWidget *)>> ways{
        [](QWidget *b) {
            standardButton(b, QMessageBox::Ok)->click();
        },
        [](QWidget *b) {
            QTest::keyClick(b, Qt::Key_Escape);
        },
        [](QWidget *b) {
            b->close();
        },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        // Declared inside the loop, so a round whose callback never ran cannot pass with the text
        // of the round before.
        QString text;
        whenShown({}, [&](QWidget *box) {
            text = static_cast<QMessageBox *>(box)->text();
            ways[i](box);
        });
        MessageDialogs().showMessage("Fehler", "Anna wird weiter f\xFCr den Highscore verwendet");
        EXPECT_EQ(text, QStringLiteral("Anna wird weiter für den Highscore verwendet")) << i;
    }
}

// Sends one key press per character, with key code 0 and the character as the event's text, which
// is what a line edit inserts. sendEvent returns only after the field has handled the event, so
// the event can live on the stack and the text is in place when the function returns.
void typeText(QWidget *field, const QString &text)
{
    // QTest::keyClicks cannot send umlauts; key events with text can.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// Escape and a close request give the empty text, the same as confirming an empty field, so a
// caller cannot tell these cases apart.
TEST(Dialogs, PromptReturnsTheTextOnlyWhenConfirmed)
{
    struct Case {
        const char *what;
        std::string defaultText;
        QString typed;
        std::function<void(QWidget *)> finish;
        std::string expected;
    };
    const auto enter = [](QWidget *p) {
        QTest::keyClick(p->findChild<QLineEdit *>(), Qt::Key_Return);
    };
    const auto escape = [](QWidget *p) {
        QTest::keyClick(p->findChild<QLineEdit *>(), Qt::Key_Escape);
    };
    const auto ok = [](QWidget *p) {
        p->findChild<QPushButton *>("promptOk")->click();
    };
    const auto closeRequest = [](QWidget *p) {
        p->close();
    };
    // Typed text lands after the default, so "Ann" and "a" give "Anna". Results are single bytes:
    // ö comes back as F6, while the arrow has no place in the code page and turns into a question
    // mark. A lone blank is kept, not trimmed.
    const std::vector<Case> cases{
        {"Enter", "", "Anna", enter, "Anna"},
        {"OK button", "", "Ben", ok, "Ben"},
        {"umlaut", "", "Jörg", enter, "J\xF6rg"},
        {"outside the code page", "", "Zoë→", enter, "Zo\xEB?"},
        {"default kept", "M\xFCller", "", enter, "M\xFCller"},
        {"typed after the default", "Ann", "a", enter, "Anna"},
        {"empty field", "", "", ok, ""},
        {"one blank", "", " ", enter, " "},
        {"Escape drops the default", "Bob", "", escape, ""},
        {"Escape drops typed text", "", "Eva", escape, ""},
        {"close request", "Bob", "x", closeRequest, ""},
    };
    for (const Case &c : cases) {
        // Types first and finishes second within one callback, because finishing ends the prompt
        // and lets promptText return.
        whenShown({}, [&](QWidget *prompt) {
            typeText(prompt->findChild<QLineEdit *>(), c.typed);
            c.finish(prompt);
        });
        EXPECT_EQ(
            MessageDialogs().promptText("Name", "Bitte gib deinen neuen Namen ein", c.defaultText),
            c.expected)
            << c.what;
    }
}

// Every text of the game is plain text: a name in angle brackets shows with its brackets.
TEST(Dialogs, TextsArePlainText)
{
    const std::string text = "<b>Bob</b> wird weiter f\xFCr den Highscore verwendet";
    const QString shown = QStringLiteral("<b>Bob</b> wird weiter für den Highscore verwendet");
    MessageDialogs dialogs;
    struct Case {
        const char *kind;
        // Handed to whenShown; only the information box is looked for by a name here.
        QString name;
        QMessageBox::StandardButton close;
        // These capture dialogs and text by reference, so both are declared before the table and
        // outlive it.
        std::function<void()> show;
    };
    const std::vector<Case> cases{
        {"message",
            {},
            QMessageBox::Ok,
            [&] {
                dialogs.showMessage("Fehler", text);
            }},
        {"question",
            {},
            QMessageBox::Yes,
            [&] {
                dialogs.askQuestion("Name", text);
            }},
        {"information",
            QStringLiteral("information"),
            QMessageBox::Ok,
            [&] {
                dialogs.showInformation("Info", text);
            }},
    };
    for (const Case &c : cases) {
        QString label;
        whenShown(c.name, [&](QWidget *box) {
            // The object name Qt itself gives the text label inside a message box, so the lookup
            // depends on Qt's internals.
            const auto *shownLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            // text() returns the same characters whatever the format, so the format is checked as
            // well. A missing label or another format leaves the string empty, and the comparison
            // below fails.
            label = shownLabel && shownLabel->textFormat() == Qt::PlainText ? shownLabel->text()
                                                                            : QString();
            standardButton(box, c.close)->click();
        });
        c.show();
        EXPECT_EQ(label, shown) << c.kind;
    }
}

TEST(Dialogs, PromptLayout)
{
    // Built directly and shown without blocking, so the test can look at it without a callback.
    TextPrompt prompt(QStringLiteral("Name"),
        QStringLiteral("Gib dann bitte deinen Namen ein wie du ihn willst"),
        QStringLiteral("Anna"));
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    // Size and place are the outer frame's.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the primary screen: at 1920 by 1080 the frame starts at 810, 475, which is 960 -
    // 150 and 540 - 65.
    EXPECT_EQ(prompt.frameGeometry(),
        QRect(screen.width() / 2 - 150, screen.height() / 2 - 65, 300, 130));
    // Equal limits mean that the user cannot resize the prompt.
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize());
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Name"));
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowSystemMenuHint);

    const auto *label = prompt.findChild<QLabel *>("promptMessage");
    auto *field = prompt.findChild<QLineEdit *>("promptField");
    const auto *ok = prompt.findChild<QPushButton *>("promptOk");
    // Stops the test if a child is missing, since the lines below dereference all three.
    ASSERT_TRUE(label && field && ok);
    EXPECT_EQ(label->geometry(), QRect(10, 10, 280, 22));
    EXPECT_EQ(label->text(), QStringLiteral("Gib dann bitte deinen Namen ein wie du ihn willst"));
    EXPECT_EQ(field->geometry(), QRect(10, 32, 275, 21));
    EXPECT_EQ(ok->geometry(), QRect(110, 67, 80, 25));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_TRUE(field->hasFocus());
    // The cursor stands after the four letters of "Anna" and nothing is selected, so typing adds
    // to the default instead of replacing it.
    EXPECT_EQ(field->cursorPosition(), 4);
    EXPECT_FALSE(field->hasSelectedText());
}

// While the information box waits, the other windows keep taking input; it ends on OK.
TEST(Dialogs, InformationBoxLeavesOtherWindowsUsable)
{
    EventQueue events;
    GameWindow game(events);
    GameWindowContent content;
    content.taskNumber = 1;
    game.build(content);
    // Drops whatever was queued while the window was built, so the events read at the end come
    // from the time after it.
    events.clear();

    // This and the next two start with the opposite of what is expected, so the test fails if the
    // callback never ran.
    bool sawModal = true;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool gameEnabled = false;
    QString text;
    whenShown(QStringLiteral("information"), [&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        sawModal = QApplication::activeModalWidget() != nullptr;
        icon = box->icon();
        text = box->text();
        gameEnabled = game.widget()->isEnabled() && !game.widget()->testAttribute(Qt::WA_Disabled);
        // click() does nothing on a disabled button, so the event found below also shows that the
        // control was live while the box was open.
        game.widget()->findChild<QPushButton *>("control30")->click();
        box->button(QMessageBox::Ok)->click();
    });
    MessageDialogs().showInformation("Info über den Highscore",
        "Wie die Punkte ermittelt werden ,siehe Info bei den Schwierigkeitsgraden");
    EXPECT_FALSE(sawModal);
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_TRUE(gameEnabled);
    EXPECT_EQ(text,
        QStringLiteral("Wie die Punkte ermittelt werden ,siehe Info bei den Schwierigkeitsgraden"));
    // The click waited in the queue until the box was gone (focus reports of the fields aside).
    std::optional<Event> next = events.wait(0);
    // Ends at the first other event or when none is left; in that case next holds nothing and the
    // comparison below fails.
    while (next && (next->id == 23 || next->id == 39))
        next = events.wait(0);
    EXPECT_EQ(next, (Event{EventKind::Control, 30}));
}

// On a German desktop Qt's own captions read "Ja" and "Nein".
TEST(Dialogs, StandardCaptionsComeInTheSystemLanguage)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QTranslator *german = loadQtTranslations(*app, QLocale(QLocale::German, QLocale::Germany));
    ASSERT_NE(german, nullptr) << "qtbase_de.qm missing";
    QString yes, no;
    // True at first, so it turns false only if the callback saw a Yes button without an icon.
    bool buttonIcons = true;
    whenShown({}, [&](QWidget *b) {
        yes = standardButton(b, QMessageBox::Yes)->text();
        no = standardButton(b, QMessageBox::No)->text();
        buttonIcons = !standardButton(b, QMessageBox::Yes)->icon().isNull();
        standardButton(b, QMessageBox::Yes)->click();
    });
    MessageDialogs().askQuestion("Achtung", "?");
    // The translator works on the whole application, so it is taken out before later tests show
    // captions, and then deleted here.
    QCoreApplication::removeTranslator(german);
    delete german;
    // The ampersand marks the keyboard shortcut and is part of what text() returns.
    EXPECT_EQ(yes, QStringLiteral("&Ja"));
    EXPECT_EQ(no, QStringLiteral("&Nein"));
    EXPECT_FALSE(buttonIcons);
}

} // namespace
} // namespace talo::ui
