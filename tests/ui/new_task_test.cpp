// A new task as a player, a screen reader and the keyboard meet it: the window's controls are
// filled again, never made anew, and what is heard goes to the control that has the focus.

#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui/spoken_words.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace talo::ui
{
namespace
{

using test::child;

GameWindowContent task(std::int32_t number, const char *text, const char *answered = "")
{
    GameWindowContent c;
    c.taskNumber = number;
    c.taskText = text;
    for (int k = 0; k < kSlotCount; ++k)
        c.slots[static_cast<std::size_t>(k)] = number * 100 + k;
    c.points = number * 11;
    c.lives = 4 - number % 3;
    c.countdownSeconds = 12;
    c.difficultyKey = number % 2 ? "insame" : "hard";
    c.lastTaskText = answered;
    c.soundSetting = number % 2 ? "an" : "aus";
    c.answeredSolution = answered;
    return c;
}

class NewTaskTest : public ::testing::Test
{
protected:
    QMainWindow *show(const GameWindowContent &content)
    {
        view.build(content);
        QMainWindow *w = view.widget();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        settle();
        return w;
    }
    static void settle()
    {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    }
    static QString nameOf(QWidget *widget)
    {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    }
    static QString descriptionOf(QWidget *widget)
    {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
    }

    EventQueue events;
    GameWindow view{events};
};

// A new task fills the controls there are: no widget (no object at all) is made or destroyed,
// so no accessibility event can name an object that is gone (the bus test reads the events).
TEST_F(NewTaskTest, CreatesNoWidgetAndNamesNoDestroyedObject)
{
    QMainWindow *w = show(task(1, "12+7"));
    const QList<QObject *> before = w->findChildren<QObject *>();
    struct Births : QObject {
        int widgets = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded
                && static_cast<QChildEvent *>(event)->child()->isWidgetType())
                ++widgets;
            return false;
        }
    } births;
    qApp->installEventFilter(&births);
    for (int n = 2; n <= 6; ++n) {
        view.build(task(n, n % 2 ? "274/75" : "12*7", "3 + 4 = 7"));
        view.markLastTask(n % 2 ? Verdict::Right : Verdict::Wrong);
        view.setTitle(n);
        for (int s = 11; s >= 1; --s)
            view.showCountdown(s);
        settle();
    }
    view.disableAnswers();
    view.build(task(7, "1-2"));
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qApp->removeEventFilter(&births);

    EXPECT_EQ(births.widgets, 0);
    const QList<QObject *> after = w->findChildren<QObject *>();
    EXPECT_EQ(std::set<QObject *>(after.begin(), after.end()),
        std::set<QObject *>(before.begin(), before.end()));
}

// The focused answer button carries what a new task brings in words: the verdict with the
// solution, and the task with its number as the title shows it; field 23 says the task in
// words too. The button's caption changing on the way is not heard on its own.
TEST_F(NewTaskTest, FocusedAnswerAnnouncesVerdictAndTask)
{
    QMainWindow *w = show(task(1, "274/75"));
    auto *first = child<QPushButton>(w, "control24");
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(nameOf(first), QStringLiteral("Aufgabe 1: 274 geteilt durch 75"));
    EXPECT_EQ(descriptionOf(child(w, "control23")), QStringLiteral("274 geteilt durch 75"));
    EXPECT_EQ(nameOf(child(w, "control23")), QStringLiteral("Aktuelle Aufgabe"));

    struct Case {
        const char *taskText;
        const char *answered;
        Verdict verdict;
        std::int32_t title;
        QString heard;
    };
    const std::vector<Case> cases{
        {"12*7",
            "274 / 75 = 3",
            Verdict::Right,
            2, // a right answer raises the number after the build
            QStringLiteral("richtig, 274 geteilt durch 75 gleich 3. Aufgabe 2: 12 mal 7")},
        {"5-9",
            "12 * 7 = 84",
            Verdict::Wrong,
            3,
            QStringLiteral("falsch, 12 mal 7 gleich 84. Aufgabe 3: 5 minus 9")},
        {"0+0",
            "5 - 9 = -4",
            Verdict::Wrong,
            4,
            QStringLiteral("falsch, 5 minus 9 gleich minus 4. Aufgabe 4: 0 plus 0")},
    };
    child(w, "control33")->setFocus(Qt::OtherFocusReason);
    settle();
    auto *focused = child<QPushButton>(w, "control33");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taskText);
        const QString nameBefore = nameOf(focused);
        view.build(task(c.title - 1, c.taskText, c.answered));
        EXPECT_EQ(nameOf(focused), nameBefore) << "the new caption was heard on its own";
        view.markLastTask(c.verdict);
        view.setTitle(c.title);
        EXPECT_EQ(nameOf(focused), c.heard);
        // Orca reads a notification that comes into view; this one has no pixels to draw.
        QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(child(w, "announcer"));
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->role(), QAccessible::Notification);
        EXPECT_EQ(notice->text(QAccessible::Name), c.heard);
        EXPECT_TRUE(child(w, "announcer")->size().isEmpty());
        settle();
        EXPECT_EQ(QApplication::focusWidget(), focused);
        EXPECT_EQ(nameOf(focused), c.heard) << "no second announcement";
    }
}

// When the beeps start, one warning; nothing for the seconds before.
TEST_F(NewTaskTest, WarnsOnceAtThreeSecondsLeft)
{
    QMainWindow *w = show(task(1, "1+1"));
    auto *focused = child<QPushButton>(w, "control24");
    const QString announced = nameOf(focused);
    for (int s = 11; s >= 4; --s) {
        view.showCountdown(s);
        EXPECT_EQ(nameOf(focused), announced) << s;
    }
    view.showCountdown(3);
    EXPECT_EQ(nameOf(focused), QStringLiteral("Noch 3 Sekunden"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child(w, "announcer"))->text(QAccessible::Name),
        QStringLiteral("Noch 3 Sekunden"));
    for (int s = 2; s >= 1; --s) {
        view.showCountdown(s);
        EXPECT_EQ(nameOf(focused), QStringLiteral("Noch 3 Sekunden")) << s;
    }
}

// A button the focus has left is named by its caption again, as the reader finds it next.
TEST_F(NewTaskTest, LeftButtonIsNamedByItsCaptionAgain)
{
    QMainWindow *w = show(task(1, "1+1"));
    auto *first = child<QPushButton>(w, "control24");
    ASSERT_NE(nameOf(first), first->text());
    QTest::keyClick(first, Qt::Key_Right);
    settle();
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("control25"));
    EXPECT_EQ(nameOf(first), first->text());
}

// A mouse player sees the same pixels as before: the button the focus stays on shows no
// focus frame until the keyboard is used; once it was, the frame is drawn after each task.
TEST_F(NewTaskTest, FocusFrameOnlyAfterKeyboardUse)
{
    QMainWindow *w = show(task(1, "1+1"));
    w->setAttribute(Qt::WA_KeyboardFocusChange, false);
    QTest::mouseClick(child(w, "control31"), Qt::LeftButton);
    view.build(task(2, "2+2"));
    settle();
    ASSERT_EQ(QApplication::focusWidget(), child(w, "control31"));
    const QImage withFocus = w->centralWidget()->grab().toImage();
    w->setFocus();
    settle();
    EXPECT_EQ(w->centralWidget()->grab().toImage(), withFocus) << "focus drawn for the mouse";

    child(w, "control31")->setFocus();
    QTest::keyClick(child(w, "control31"), Qt::Key_Right);
    view.build(task(3, "3+3"));
    settle();
    QWidget *kept = QApplication::focusWidget();
    ASSERT_EQ(kept, child(w, "control35"));
    const QImage framed = kept->grab().toImage();
    w->setFocus();
    settle();
    EXPECT_NE(kept->grab().toImage(), framed) << "no focus frame after the keyboard was used";
}

// Alt alone highlights the first menu title, as a title opened by keyboard is drawn.
TEST_F(NewTaskTest, AltAloneHighlightsTheFirstMenuTitle)
{
    QMainWindow *w = show(task(1, "1+1"));
    auto *bar = qobject_cast<QMenuBar *>(w->menuWidget());
    ASSERT_NE(bar, nullptr);
    const QRect title = bar->actionGeometry(bar->actions().front());
    const QImage plain = bar->grab(title).toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt);
    settle();
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_EQ(bar->activeAction(), bar->actions().front());
    EXPECT_NE(bar->grab(title).toImage(), plain) << "the title is not highlighted";
    EXPECT_EQ(bar->grab(bar->actionGeometry(bar->actions().back())).toImage(),
        bar->grab(bar->actionGeometry(bar->actions().back())).toImage());
    QTest::keyClick(bar, Qt::Key_Escape);
    settle();
}

TEST(SpokenWords, OperatorsAndSignsAreWords)
{
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("12+7"), QStringLiteral("12 plus 7")},
        {QStringLiteral("50-8"), QStringLiteral("50 minus 8")},
        {QStringLiteral("12*7"), QStringLiteral("12 mal 7")},
        {QStringLiteral("274/75"), QStringLiteral("274 geteilt durch 75")},
        {QStringLiteral("274 / 75 = 3"), QStringLiteral("274 geteilt durch 75 gleich 3")},
        {QStringLiteral("0 - 37 = -37"), QStringLiteral("0 minus 37 gleich minus 37")},
        {QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral("Verfügbar ab Aufgabe3"), QStringLiteral("Verfügbar ab Aufgabe3")},
    };
    for (const auto &[text, words] : cases)
        EXPECT_EQ(inWords(text), words) << text.toStdString();
}

} // namespace
} // namespace talo::ui
