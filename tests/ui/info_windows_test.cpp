/*
 * Checks the four information windows, ids 5 to 8, against a table of expected titles, texts,
 * control ids and positions, then checks how they behave. The fixture gives every test its own
 * event queue, fonts and window set. Tests open a window by id, find its controls through object
 * names such as "control55", simulate mouse and keyboard input, and read the resulting events back
 * from the queue. Clicks, Escape and the close box are expected only to queue events, so a window
 * stays until the test closes or reopens it.
 */
#include "ui/event_queue.h"
#include "ui/info_windows.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

using test::child;

// Expected values for one window. Control ids run on without a gap: the start button, four text
// lines, then the cancel button. Window 5 has 55, 56 to 59, and 60.
struct InfoCase {
    int window;
    QString title;
    // Control id of the "Starten" button and its left edge; its top and size are the same in every
    // window.
    int start, startX;
    // Id of the first text line, the others following by one, and the width of the second line,
    // the only width that differs between windows.
    int firstLine, secondWidth;
    int cancel, cancelX;
    // Must hold four entries, since the layout test indexes 0 to 3. Texts are compared exactly, so
    // trailing and double spaces count.
    QStringList lines;
};

const std::vector<InfoCase> &infoCases()
{
    // Static, so the table is built once and the returned reference stays valid for the whole run.
    static const std::vector<InfoCase> cases{
        {5,
            "Talo Zezez auf Einfach Information",
            55,
            150,
            56,
            290,
            60,
            230,
            {"Auf einfach bekommst du pro richtige Aufgabe 5 Punkte. ",
                "Und es kommen nur + und - Aufgaben dran.",
                "Der Timer ist bei 20 Sekunden. ",
                "Und man hat 10 Leben"}},
        {6,
            "Talo Zezez auf Normal Information",
            49,
            150,
            50,
            300,
            54,
            230,
            {"Auf Normal bekommst du pro richtige Aufgabe 10 Punkte. ",
                "Und es kommen nur +, - und * Aufgaben dran.",
                "Der Timer ist bei 18 Sekunden. ",
                "Und man hat 8 Leben"}},
        {7,
            "Talo Zezez auf Schwer Information",
            67,
            150,
            68,
            300,
            72,
            230,
            {"Auf Schwer bekommst du pro richtige Aufgabe 15 Punkte. ",
                "Und es kommen + - *  und /  Aufgaben dran.",
                "Der Timer ist bei 15 Sekunden. ",
                "Und man hat 6 Leben"}},
        {8,
            "Talo Zezez aur Unglaublich Information",
            61,
            240,
            62,
            300,
            66,
            320,
            {"Auf Unglaublich bekommst du pro richtige Aufgabe 20 Punkte. ",
                "Und es kommen + - *  und /  Aufgaben dran.",
                "Der Timer ist bei 12 Sekunden. ",
                "Und man hat 4 Leben"}},
    };
    return cases;
}

class InfoWindowsTest : public ::testing::Test
{
protected:
    // Declared before the window set, which is constructed from the queue and fonts; members are
    // destroyed in reverse order, so both outlive the windows.
    EventQueue events;
    FontTable fonts = createFontTable();
    InfoWindowSet windows{events, fonts};
};

TEST_F(InfoWindowsTest, EachLevelHasItsTitleTextsAndButtons)
{
    // The windows are not closed inside the loop, because the count at the end needs them open
    // together.
    for (const InfoCase &c : infoCases()) {
        windows.open(c.window);
        QMainWindow *w = windows.widget(c.window);
        ASSERT_NE(w, nullptr) << c.window;
        EXPECT_EQ(w->objectName(), QStringLiteral("window%1").arg(c.window));
        EXPECT_EQ(w->windowTitle(), c.title);
        EXPECT_EQ(w->pos(), QPoint(216, 149)) << c.window;
        EXPECT_EQ(w->centralWidget()->size(), QSize(404, 80)) << c.window;
        // Equal minimum and maximum sizes mean the user can't resize the window.
        EXPECT_EQ(w->minimumSize(), w->maximumSize());
        EXPECT_FALSE(
            w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(w->menuWidget(), nullptr);
        EXPECT_FALSE(w->isModal());

        const auto *start = child<QPushButton>(w, QStringLiteral("control%1").arg(c.start));
        const auto *cancel = child<QPushButton>(w, QStringLiteral("control%1").arg(c.cancel));
        ASSERT_TRUE(start && cancel) << c.window;
        EXPECT_EQ(start->text(), QStringLiteral("Starten"));
        EXPECT_EQ(start->geometry(), QRect(c.startX, 60, 70, 20)) << c.window;
        EXPECT_EQ(cancel->text(), QStringLiteral("Doch nicht"));
        EXPECT_EQ(cancel->geometry(), QRect(c.cancelX, 60, 80, 20)) << c.window;

        // Lines are 20 high and stacked from the top. For window 5, i = 2 gives control58 at y 40,
        // width 210. The fourth, at y 60, shares its row with the buttons and ends at x 150, where
        // "Starten" begins.
        const std::array<int, 4> widths{410, c.secondWidth, 210, 150};
        for (int i = 0; i < 4; ++i) {
            const auto *line = child<QLabel>(w, QStringLiteral("control%1").arg(c.firstLine + i));
            ASSERT_NE(line, nullptr) << c.window << " line " << i;
            EXPECT_EQ(line->text(), c.lines[i]) << c.window << " line " << i;
            EXPECT_EQ(line->geometry(), QRect(0, 20 * i, widths[static_cast<std::size_t>(i)], 20));
            EXPECT_EQ(line->font(), fonts.infoText);
            EXPECT_TRUE(line->wordWrap());
            // Keeps the texts out of the Tab order, which the Tab test relies on.
            EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
        }
    }
    // All four open together, stacked at one place.
    for (int id = 5; id <= 8; ++id)
        EXPECT_EQ(test::visibleTopLevels(QStringLiteral("window%1").arg(id)), 1) << id;
}

TEST_F(InfoWindowsTest, ReopeningReplacesTheWindow)
{
    windows.open(5);
    // QPointer turns null when its object is destroyed, so the check after the second open shows
    // that the old window is really deleted by then, not just hidden.
    QPointer<QMainWindow> first = windows.widget(5);
    windows.open(5);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(test::visibleTopLevels("window5"), 1);
    windows.close(5);
    EXPECT_EQ(test::visibleTopLevels("window5"), 0);
    windows.open(9); // not an information window
    EXPECT_EQ(windows.widget(9), nullptr);
}

TEST_F(InfoWindowsTest, ButtonsAndCloseBoxOnlyReport)
{
    windows.open(8);
    QMainWindow *w = windows.widget(8);
    QTest::mouseClick(child(w, "control61"), Qt::LeftButton);
    QTest::mouseClick(child(w, "control66"), Qt::LeftButton);
    // The close box must only queue an event. The window is still used and visible afterwards, so
    // closing may neither hide nor delete it.
    w->close();
    // Each wait takes the next event out of the queue, so these three lines also check that events
    // arrive in the order of the input.
    EXPECT_EQ(events.wait(0), (Event{EventKind::Control, 61}));
    EXPECT_EQ(events.wait(0), (Event{EventKind::Control, 66}));
    EXPECT_EQ(events.wait(0), (Event{EventKind::Close, 8}));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(InfoWindowsTest, TabMovesBetweenTheTwoButtonsOnly)
{
    windows.open(6);
    QMainWindow *w = windows.widget(6);
    // Qt reports a focus widget only for the active window, so the test must wait for activation
    // before it looks at focus.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Starts from no focused control, so that the first Tab has to land on the first button.
    if (QWidget *f = QApplication::focusWidget())
        f->clearFocus();
    QTest::keyClick(w, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("control49"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("control54"));
    // From the last button Tab wraps round to the first: 49, 54, 49, with no text line in between.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("control49"));
}

// A fresh window has no control focused: Space presses nothing, the first Tab reaches
// "Starten", the first Shift+Tab "Doch nicht".
TEST_F(InfoWindowsTest, NoButtonHasTheFocusAtOpen)
{
    // Each pass reopens window 5, which replaces the previous one, so the focus left by the first
    // key can't affect the second.
    for (const auto &[key, reached] :
        {std::pair{Qt::Key_Tab, "control55"}, std::pair{Qt::Key_Backtab, "control60"}}) {
        windows.open(5);
        QMainWindow *w = windows.widget(5);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QWidget *focus = QApplication::focusWidget();
        // The window itself may hold the focus, but no control may. The message is evaluated only
        // on failure, when focus can't be null.
        EXPECT_TRUE(focus == nullptr || focus == w) << focus->objectName().toStdString();
        QTest::keyClick(w, Qt::Key_Space);
        // A focused button would react to Space and queue its Control event; an empty queue shows
        // that none was pressed.
        EXPECT_EQ(events.wait(0), std::nullopt);
        QTest::keyClick(w, key);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(reached)) << key;
    }
}

// Escape closes an information window as "Doch nicht" does, whichever control has the focus:
// it reports that button; the loop closes the window on it.
TEST_F(InfoWindowsTest, EscapeReportsDochNicht)
{
    for (const InfoCase &c : infoCases()) {
        windows.open(c.window);
        QMainWindow *w = windows.widget(c.window);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // Tries Escape from the window itself and from "Starten", where a wrong handler could
        // report the start button instead. The cast gives both list entries the same type.
        for (QWidget *from :
            {static_cast<QWidget *>(w), child(w, QStringLiteral("control%1").arg(c.start))}) {
            from->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_EQ(events.wait(0), (Event{EventKind::Control, c.cancel})) << c.window;
            // One Escape gives exactly one event: no additional Close event may follow the
            // button's.
            EXPECT_EQ(events.wait(0), std::nullopt) << c.window;
        }
        windows.close(c.window);
    }
}

} // namespace
} // namespace talo::ui
