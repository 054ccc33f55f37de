#include "core/levels.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui/status_field.h"
#include "ui/status_field_test_helper.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace talo::ui
{
namespace
{

using test::child;

// One valid content that the tests change field by field. Several of them depend on its exact
// values, so a change here shows up in tests that never mention the field.
GameWindowContent sampleContent()
{
    GameWindowContent c;
    c.taskNumber = 7;
    c.taskText = "12+7";
    // Slot k lands on button 24 + k: the -5 at index 3 shows on control27, the last value at index
    // 14 on control38. Zero, a negative number and the largest 32-bit int are in here so that the
    // conversion to text is covered for each.
    c.slots = {19, 18, 20, -5, 0, 21, 17, 16, 22, 23, 15, 24, 14, 25, 2147483647};
    c.points = 0;
    c.lives = 8;
    c.countdownSeconds = 18;
    // Ticks item 14, as the sound value below ticks item 101. WidgetsOnlyReportTheirIds counts on
    // both ticks being there after a plain build.
    c.difficultyKey = "medium";
    // Neither empty nor a single blank, so field 39 shows this text and not its placeholder.
    c.lastTaskText = "3 + 4 = 7";
    c.soundSetting = "an";
    return c;
}

// Gives each test its own queue and its own unbuilt view, so neither events nor marks carry over
// from one test to the next.
class GameWindowTest : public ::testing::Test
{
protected:
    // May be called repeatedly in a test; the returned window is then the same one with new
    // content. It belongs to the view, so tests must not delete it.
    QMainWindow *build(const GameWindowContent &content)
    {
        view.build(content);
        return view.widget();
    }
    QMainWindow *build() { return build(sampleContent()); }

    // Takes events until wait(0) reports nothing. Calling it without using the result is how tests
    // throw away events left from a build or a focus move.
    std::vector<Event> drain()
    {
        std::vector<Event> out;
        while (auto e = events.wait(0))
            out.push_back(*e);
        return out;
    }

    // Must stay declared before the view: members are constructed in this order and destroyed in
    // reverse, so the queue exists when the view receives it and outlives it.
    EventQueue events;
    GameWindow view{events};
};

// The rows of the table below fill this as an aggregate, so the order of the fields matters.
// Positions are relative to the central widget.
struct Place {
    int id;
    int x, y, w, h;
};

// Button grid as drawn in the layout table: ids by row (y) and column (x).
TEST_F(GameWindowTest, ControlsSitAtTheirPlacesWithTheirIds)
{
    // Ids do not follow reading order in the lower rows: the row at y 140 holds 30, 32, 33 and the
    // next one starts with 31. Slot 7, button 24 + 7 = 31, is therefore drawn below slot 6 and not
    // beside it.
    const std::vector<Place> places{
        {40, 10, 10, 90, 20},
        {41, 120, 10, 120, 20},
        {23, 10, 30, 90, 20},
        {39, 120, 30, 120, 20},
        {24, 10, 60, 70, 30},
        {25, 90, 60, 70, 30},
        {26, 170, 60, 70, 30},
        {27, 10, 100, 70, 30},
        {28, 90, 100, 70, 30},
        {29, 170, 100, 70, 30},
        {30, 10, 140, 70, 30},
        {32, 90, 140, 70, 30},
        {33, 170, 140, 70, 30},
        {31, 10, 180, 70, 30},
        {35, 90, 180, 70, 30},
        {37, 170, 180, 70, 30},
        {34, 10, 220, 70, 30},
        {36, 90, 220, 70, 30},
        {38, 170, 220, 70, 30},
    };
    QMainWindow *w = build();
    for (const Place &p : places) {
        const QWidget *c = child(w, QStringLiteral("control%1").arg(p.id));
        // Stops the test at a missing control, since the next lines dereference the pointer.
        ASSERT_NE(c, nullptr) << "control " << p.id;
        // geometry() is relative to the parent, so the coordinates only mean something once the
        // parent is known to be the central widget.
        EXPECT_EQ(c->parentWidget(), w->centralWidget()) << "control " << p.id;
        EXPECT_EQ(c->geometry(), QRect(p.x, p.y, p.w, p.h)) << "control " << p.id;
    }
}

TEST_F(GameWindowTest, ShowsTheContentHandedOver)
{
    const GameWindowContent content = sampleContent();
    QMainWindow *w = build(content);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Talo Maths Aufgabe Nr. 7"));
    // Ties the slot index to the control number, so swapped or shifted slots fail even where the
    // set of numbers is right.
    for (int k = 0; k < kSlotCount; ++k) {
        const auto *b = child<QPushButton>(w, QStringLiteral("control%1").arg(24 + k));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::number(content.slots[static_cast<std::size_t>(k)])) << k;
    }
    // A literal check beside the computed one above: index 3 plus 24 gives 27, and the minus sign
    // must be part of the text.
    EXPECT_EQ(child<QPushButton>(w, "control27")->text(), QStringLiteral("-5"));
    const auto *task = child<QLineEdit>(w, "control23");
    EXPECT_EQ(task->text(), QStringLiteral("12+7"));
    EXPECT_TRUE(task->isReadOnly());
    EXPECT_TRUE(child<QLineEdit>(w, "control39")->isReadOnly());
    EXPECT_EQ(child<QLabel>(w, "control40")->text(), QStringLiteral("Aktuelle Aufgabe"));
    EXPECT_EQ(child<QLabel>(w, "control41")->text(), QStringLiteral("Letzte Aufgabe"));
    for (const char *name : {"control23", "control39", "control40", "control41", "content"}) {
        const QWidget *c = child(w, name);
        // A line edit fills its text area with the Base colour, the labels and the content area
        // use Window. Asking for the wrong role would compare a colour that is not the one drawn.
        const auto role = qobject_cast<const QLineEdit *>(c) ? QPalette::Base : QPalette::Window;
        EXPECT_EQ(c->palette().color(role), QColor(255, 255, 255)) << name;
    }
    // Without this flag a plain child widget lets its parent's background show through, and the
    // white Window colour checked above would not be painted.
    EXPECT_TRUE(w->centralWidget()->autoFillBackground());
}

// The menu bar and the status bar take their heights out of the 250 x 303 content area.
TEST_F(GameWindowTest, FixedCentredFrameWithCloseBoxOnly)
{
    QMainWindow *w = build();
    EXPECT_EQ(w->size(), QSize(250, 303));
    // Equal limits are what keeps the player from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->centralWidget()->y(), w->menuWidget()->height());
    // QRect::bottom() is y + height - 1, so a bar ending at the lower edge of a 303 pixel high
    // window reports 302.
    EXPECT_EQ(w->statusBar()->geometry().bottom(), 302);
    // The central area gets exactly what the bars leave. Button 38 ends at 220 + 30 - 1 = 249
    // within that area, so taller bars would push the last row out of sight.
    EXPECT_EQ(
        w->centralWidget()->height(), 303 - w->menuWidget()->height() - w->statusBar()->height());
    // The last row of buttons still lies inside the area between the bars.
    EXPECT_LE(child(w, "control38")->geometry().bottom(), w->centralWidget()->height());
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Centred by the outer frame from the first build on; a position the player gave the
    // window is lost at the next task.
    const QRect screen = w->screen()->geometry();
    // The first pass checks the position of the initial build, then moves the window away and
    // builds again; the second pass checks that this build centred it anew.
    for (int buildNo = 1; buildNo <= 2; ++buildNo) {
        EXPECT_EQ(w->frameGeometry().center().x(), screen.center().x()) << buildNo;
        // One pixel of tolerance, because the centre of an even height falls between two pixels
        // and gets rounded.
        EXPECT_NEAR(w->frameGeometry().center().y(), screen.center().y(), 1) << buildNo;
        w->move(3, 4);
        EXPECT_EQ(build(), w) << "the top-level window is reused";
    }
    // Three builds have run by now. A second control24 would mean that old controls pile up under
    // the reused window, and lookups by name could then return a stale one.
    EXPECT_EQ(w->findChildren<QPushButton *>(QStringLiteral("control24")).size(), 1);
}

TEST_F(GameWindowTest, PointsFieldGrowsByThePointSteps)
{
    // Values on both sides of each step: 10 still gives 60 pixels and 11 gives 70, likewise at 100
    // and 1000. Negative points keep the smallest width, and beyond 1000 the width stays at 90.
    const std::vector<std::pair<int, int>> cases{{-3, 60},
        {0, 60},
        {10, 60},
        {11, 70},
        {100, 70},
        {101, 80},
        {1000, 80},
        {1001, 90},
        {99999, 90}};
    for (const auto &[points, width] : cases) {
        GameWindowContent content = sampleContent();
        content.points = points;
        QMainWindow *w = build(content);
        const auto *field = child<QLabel>(w->statusBar(), "statusfield0");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->width(), width) << points << " points";
        EXPECT_EQ(field->text(), QStringLiteral("Punkte: %1").arg(points));
        // From the bar's left edge, the next fields right after it.
        EXPECT_EQ(field->mapTo(w, QPoint(0, 0)).x(), 0) << points;
        // The neighbour has to move along with the width: at 11 points it starts at x 70, at 10
        // points at x 60, with no gap or overlap.
        EXPECT_EQ(child(w->statusBar(), "statusfield1")->x(), field->x() + width) << points;
    }
}

TEST_F(GameWindowTest, StatusBarShowsTimerAndLives)
{
    QMainWindow *w = build();
    EXPECT_EQ(w->statusBar()->objectName(), QStringLiteral("statusbar73"));
    // These pointers stay usable to the end of the test only because no second build follows;
    // showCountdown() changes the text of the existing field.
    const auto *timer = child<QLabel>(w, "statusfield1");
    const auto *lives = child<QLabel>(w, "statusfield2");
    EXPECT_EQ(timer->width(), 80);
    EXPECT_EQ(lives->width(), 150);
    EXPECT_EQ(timer->text(), QStringLiteral("Timer: 18"));
    EXPECT_EQ(lives->text(), QStringLiteral("Leben: 8"));
    view.showCountdown(17);
    EXPECT_EQ(timer->text(), QStringLiteral("Timer: 17"));
}

// A new window appears first and is filled in afterwards; nothing of it is painted before
// its menu, status bar and controls are all there.
TEST_F(GameWindowTest, NewWindowAppearsFirstAndIsPaintedWhenComplete)
{
    // Installed on the application, this filter sees events for the objects of the GUI thread,
    // including a window that does not exist yet when the watching starts. The -1 values stand for
    // "not seen", which keeps them apart from a real count of zero.
    struct Watch : QObject {
        int shown = 0;
        int partsWhenShown = -1;
        int buttonsAtFirstPaint = -1;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *window = qobject_cast<QMainWindow *>(watched);
            // The order of the conditions matters: the counter goes up only for a show event of a
            // main window, and only the first such event records how many child widgets there are.
            if (event->type() == QEvent::Show && window && ++shown == 1)
                partsWhenShown = int(window->findChildren<QWidget *>().size());
            // The test for a negative value makes this record the first paint only. The buttons
            // are counted in the whole window, whichever of its widgets happens to be painted
            // first.
            if (event->type() == QEvent::Paint && buttonsAtFirstPaint < 0
                && watched->isWidgetType())
                buttonsAtFirstPaint = int(static_cast<QWidget *>(watched)
                                              ->window()
                                              ->findChildren<QPushButton *>()
                                              .size());
            // Returning false lets the event go on to its receiver, so watching does not change
            // what the window does.
            return false;
        }
    } watch;
    // Has to come before build(), since the window is already shown during that call.
    qApp->installEventFilter(&watch);
    QMainWindow *w = build();
    // Several passes, because handling one event can post another, such as a paint that follows an
    // update request.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(watch.shown, 1);
    EXPECT_EQ(watch.partsWhenShown, 0) << "the window was shown with its parts already made";
    // One button for each of the controls 24 to 38: a lower number would mean that a half-filled
    // window reached the screen.
    EXPECT_EQ(watch.buttonsAtFirstPaint, 15);
}

// A countdown second asks nothing of the event loop: no widget repaints and no update
// request is posted; the window's pixels show the new second, drawn ahead of it.
TEST_F(GameWindowTest, CountdownSecondCostsTheLoopNoRepaint)
{
    // Notes the receiver's object name and the event's number, so a failure tells which widget
    // asked for the repaint.
    struct PaintLog : QObject {
        QStringList seen;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Update and layout requests count as well as paints: they are posted events that cost
            // the loop work even if nothing is drawn in the end.
            if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest
                || event->type() == QEvent::LayoutRequest)
                seen.append(QStringLiteral("%1 %2").arg(watched->objectName()).arg(event->type()));
            return false;
        }
    } log;
    const auto settle = [] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    };
    QMainWindow *w = build();
    // Before the window is exposed nothing can be read back from the screen, and paints still to
    // come would be blamed on the countdown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The window needs a filter of its own, as findChildren() returns the descendants but not the
    // window itself.
    w->installEventFilter(&log);
    for (QWidget *widget : w->findChildren<QWidget *>())
        widget->installEventFilter(&log);
    auto *timer = child<StatusField>(w, "statusfield1");
    ASSERT_NE(timer, nullptr);
    settle();
    // Shows that the filters really catch paints. Without this, the empty log expected below could
    // also come from a filter that sees nothing.
    ASSERT_FALSE(log.seen.isEmpty()) << "the window was never painted";

    // This first change is not measured: whatever it posts is settled here, before the loop clears
    // the log.
    view.showCountdown(17);
    settle();
    const QPoint at = timer->mapTo(w, QPoint(0, 0));
    // Going from two digits to one also shows that the shorter text leaves nothing of the longer
    // one behind.
    for (const std::int32_t seconds : {16, 1}) {
        log.seen.clear();
        // The counter is read before the call and compared afterwards, so only the difference
        // counts and earlier direct draws do not matter.
        const int direct = StatusFieldTestHelper::directShows();
        view.showCountdown(seconds);
        settle();
        EXPECT_EQ(timer->text(), QStringLiteral("Timer: %1").arg(seconds));
        EXPECT_EQ(log.seen, QStringList()) << seconds;
        EXPECT_EQ(StatusFieldTestHelper::directShows(), direct + 1) << seconds;
        // Reads the pixels on the screen at the field's place. The widget's text alone would not
        // show whether the new second was ever drawn.
        const QImage shown =
            w->screen()
                ->grabWindow(w->winId(), at.x(), at.y(), timer->width(), timer->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        // Compares the screen with a fresh rendering of the same widget. Both images are brought
        // to one format first, so that a different pixel layout or alpha channel does not count as
        // a difference.
        EXPECT_EQ(shown, timer->grab().toImage().convertToFormat(QImage::Format_RGB32)) << seconds;
    }
}

// Ticks follow the difficulty key and the `sound` setting, compared exactly.
TEST_F(GameWindowTest, TickMarksFollowKeyAndSoundExactly)
{
    struct Case {
        const char *key;
        const char *sound;
        std::set<int> ticked;
    };
    // The first four rows hold the keys that tick a level. The near misses tick nothing: "insane"
    // with an n, "Easy" with a capital, and for the sound "AN", "Aus" or "an " with a trailing
    // blank.
    const std::vector<Case> cases{
        {"easy", "an", {12, 101}},
        {"medium", "aus", {14, 102}},
        {"hard", "AN", {16}},
        {"insame", "Aus", {18}},
        {"insane", "an ", {}},
        {"Easy", "", {}},
        {"", "ein", {}},
    };
    for (const Case &c : cases) {
        GameWindowContent content = sampleContent();
        content.difficultyKey = c.key;
        content.soundSetting = c.sound;
        QMainWindow *w = build(content);
        // Goes through the untickable entries too, so a tick on an info item such as 10 or 13
        // fails as surely as a missing one on 12 or 14.
        for (int id : {10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 101, 102}) {
            const auto *item = w->findChild<QAction *>(QStringLiteral("menu%1").arg(id));
            ASSERT_NE(item, nullptr) << id;
            // count() gives 1 for an id in the set and 0 otherwise, so both missing and surplus
            // ticks are found.
            EXPECT_EQ(item->isChecked(), c.ticked.count(id) == 1)
                << c.key << "/" << c.sound << " item " << id;
            EXPECT_TRUE(item->isEnabled()) << id;
        }
    }
}

TEST_F(GameWindowTest, MenuHasItsTitlesSubmenusIconsAndSeparator)
{
    QMainWindow *w = build();
    const auto *bar = qobject_cast<QMenuBar *>(w->menuWidget());
    // The cast gives null if the menu widget is not a real QMenuBar, and the lines below
    // dereference it.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QStringLiteral("menu9"));
    const QList<QAction *> titles = bar->actions();
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("Talo Zezez Schwierigkeit"));
    EXPECT_EQ(titles[1]->text(), QStringLiteral("Hilfe"));

    // Entry texts in menu order; "" is a separator, ">" a submenu followed by its items.
    auto describe = [](QMenu *menu, auto &&self) -> QStringList {
        QStringList out;
        // A lambda cannot name itself, so it receives itself as the second argument in order to
        // descend into submenus. A submenu's items stand between ">" and "<", which makes the
        // nesting visible in a flat list.
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                out << QString();
            else if (a->menu())
                out << QStringLiteral(">") + a->text() << self(a->menu(), self)
                    << QStringLiteral("<");
            else
                out << a->objectName() + QStringLiteral(":") + a->text();
        }
        return out;
    };
    // Compares texts, ids and order at once. The blank after "Normal" is part of the expected
    // text, and there is no item 11 between 10 and 12.
    EXPECT_EQ(describe(titles[0]->menu(), describe),
        (QStringList{">Einfach",
            "menu10:Info über Einfach",
            "menu12:Auswählen",
            "<",
            ">Normal ",
            "menu13:Info über Normal",
            "menu14:Auswählen",
            "<",
            ">Schwer",
            "menu15:Info über Schwer",
            "menu16:Auswählen",
            "<",
            ">Unmöglich",
            "menu17:Infos über Unmöglich",
            "menu18:Auswählen",
            "<"}));
    EXPECT_EQ(describe(titles[1]->menu(), describe),
        (QStringList{"menu19:Online Hilfe",
            "menu20:Namen ändern",
            ">Spielmusik",
            "menu101:An",
            "menu102:Aus",
            "<",
            "",
            "menu21:Highscore",
            "menu22:Website"}));

    // Same disc for both items of a level, a different one per level, none elsewhere.
    std::vector<QImage> discs;
    // These are the info items. Their partners are one id higher, except that 10 belongs to 12:
    // the comparison adds 1 there, giving 10 + 1 + 1, while 13 gives 14.
    for (int id : {10, 13, 15, 17}) {
        const QIcon info = w->findChild<QAction *>(QStringLiteral("menu%1").arg(id))->icon();
        const QIcon choose =
            w->findChild<QAction *>(QStringLiteral("menu%1").arg(id + 1 + (id == 10)))->icon();
        ASSERT_FALSE(info.isNull()) << id;
        const QImage image = info.pixmap(16, 16).toImage();
        // The icons are compared as rendered images, since two QIcon objects can look the same
        // without being the same object.
        EXPECT_EQ(image, choose.pixmap(16, 16).toImage()) << id;
        discs.push_back(image);
    }
    // Pixel 7,7 lies in the middle of the 16 x 16 image, so it shows the disc's fill and not its
    // edge.
    EXPECT_EQ(discs[0].pixelColor(7, 7), QColor(12, 255, 0));
    EXPECT_EQ(discs[1].pixelColor(7, 7), QColor(249, 254, 6));
    EXPECT_EQ(discs[2].pixelColor(7, 7), QColor(254, 6, 6));
    EXPECT_EQ(discs[3].pixelColor(7, 7), QColor(0, 0, 0));
    for (int id : {19, 20, 21, 22, 101, 102})
        EXPECT_TRUE(w->findChild<QAction *>(QStringLiteral("menu%1").arg(id))->icon().isNull())
            << id;
}

TEST_F(GameWindowTest, LastTaskFieldPlaceholderOnlyForEmptyOrOneBlank)
{
    // Only an empty line or exactly one blank counts as no task yet; two blanks are shown as they
    // are, and a trailing blank is kept. The byte 0xFC must come out as "ü", so the text is read
    // as a single-byte encoding such as Latin-1; as UTF-8 that byte alone would be invalid.
    const std::vector<std::pair<std::string, QString>> cases{
        {"", QStringLiteral("Verfügbar ab Aufgabe3")},
        {" ", QStringLiteral("Verfügbar ab Aufgabe3")},
        {"  ", QStringLiteral("  ")},
        {"5 - 2 = 3", QStringLiteral("5 - 2 = 3")},
        {"12 / 4 = 3 ", QStringLiteral("12 / 4 = 3 ")},
        {"\xFC", QStringLiteral("ü")},
    };
    for (const auto &[line, shown] : cases) {
        GameWindowContent content = sampleContent();
        content.lastTaskText = line;
        // Clears what the previous case left, so the events looked at below come from this build
        // only.
        drain();
        QMainWindow *w = build(content);
        EXPECT_EQ(child<QLineEdit>(w, "control39")->text(), shown) << '"' << line << '"';
        // Replacing the field's text is reported like any edit-field change.
        const std::vector<Event> raised = drain();
        // Asks whether the report occurred at all, not how often, so the check does not depend on
        // how many reports one replacement raises.
        const bool replaced =
            std::count(raised.begin(), raised.end(), Event{EventKind::Control, 39}) > 0;
        // A line shown as given must raise no event for field 39; only putting in the placeholder
        // does.
        EXPECT_EQ(replaced, line.empty() || line == " ") << '"' << line << '"';
    }
}

// A solution longer than the last-task field shows its end, where the result stands; a shorter
// one is shown from its start as before. Text, colours and size stay.
TEST_F(GameWindowTest, LongSolutionShowsItsResult)
{
    for (const char *solution : {"2807 * 4338 = 12176766", "3 + 4 = 7"}) {
        GameWindowContent content = sampleContent();
        content.lastTaskText = solution;
        QMainWindow *w = build(content);
        auto *field = child<QLineEdit>(w, "control39");
        EXPECT_EQ(field->text(), QString::fromLatin1(solution));
        EXPECT_EQ(field->size(), QSize(120, 20));
        const QImage shown = field->grab().toImage();
        const bool fits = QFontMetrics(field->font()).horizontalAdvance(field->text()) < 100;
        // The same field scrolled to the start of its text.
        field->setCursorPosition(0);
        EXPECT_EQ(field->grab().toImage() == shown, fits) << solution;
    }
}

TEST_F(GameWindowTest, MarkColoursTheLastTaskFieldUntilTheNextBuild)
{
    QMainWindow *w = build();
    // Looks the field up at each call, because the build further down replaces it and a stored
    // pointer would then be stale.
    const auto base = [&] {
        return child<QLineEdit>(w, "control39")->palette().color(QPalette::Base);
    };
    view.markLastTask(Verdict::Right);
    EXPECT_EQ(base(), QColor(115, 226, 111));
    view.markLastTask(Verdict::Wrong);
    EXPECT_EQ(base(), QColor(255, 0, 0));
    EXPECT_EQ(child<QLineEdit>(w, "control39")->text(), QStringLiteral("3 + 4 = 7"));
    // The same content again: the colour must go even though the text of the last task has not
    // changed.
    build();
    EXPECT_EQ(base(), QColor(255, 255, 255));
    view.setTitle(8);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Talo Maths Aufgabe Nr. 8"));
}

TEST_F(GameWindowTest, WidgetsOnlyReportTheirIds)
{
    QMainWindow *w = build();
    // Without this, events raised while building would stand at the front of the list compared
    // below.
    drain();
    QTest::mouseClick(child(w, "control31"), Qt::LeftButton);
    w->findChild<QAction *>("menu12")->trigger();
    w->findChild<QAction *>("menu14")->trigger();
    w->findChild<QAction *>("menu101")->trigger();
    w->close();
    std::vector<Event> raised = drain();
    // Clicking a button can move the focus away from a field, and the fields report such changes.
    // They are dropped here, as only the deliberate actions are to be compared.
    std::erase_if(raised, [](const Event &e) {
        return e.id == 23 || e.id == 39;
    }); // focus moves
    EXPECT_EQ(raised,
        (std::vector<Event>{{EventKind::Control, 31},
            {EventKind::Menu, 12},
            {EventKind::Menu, 14},
            {EventKind::Menu, 101},
            {EventKind::Close, 4}}));
    // Choosing an item does not move the tick, and the close box leaves the window open.
    EXPECT_FALSE(w->findChild<QAction *>("menu12")->isChecked());
    // A checkable action normally flips its state when it is triggered, so these two, ticked by
    // the sample content, could have lost their ticks. The tick must follow the content given to
    // build(), not the click.
    EXPECT_TRUE(w->findChild<QAction *>("menu14")->isChecked());
    EXPECT_TRUE(w->findChild<QAction *>("menu101")->isChecked());
    EXPECT_TRUE(w->isVisible());
}

// Before the first build there is no window, and the calls that update it do nothing.
TEST_F(GameWindowTest, UpdatesBeforeTheFirstBuildAreHarmless)
{
    EXPECT_EQ(view.widget(), nullptr);
    view.setTitle(9);
    view.showCountdown(1);
    view.markLastTask(Verdict::Right);
    view.disableAnswers();
    // Still null: none of the calls may create the window on the side.
    EXPECT_EQ(view.widget(), nullptr);
    EXPECT_EQ(test::visibleTopLevels("window4"), 0);
}

TEST_F(GameWindowTest, TabWalksTheControlsInCreationOrderAndWraps)
{
    QMainWindow *w = build();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    std::vector<QString> order{QStringLiteral("control23")};
    // The order goes by id and not by place: after 30 comes 31 at the start of the next row, and
    // only then 32 beside 30.
    for (int id = 24; id <= 38; ++id)
        order.push_back(QStringLiteral("control%1").arg(id));
    order.push_back(QStringLiteral("control39"));

    // No focus yet: Tab starts at 23, Shift+Tab at 39.
    if (QWidget *f = QApplication::focusWidget())
        f->clearFocus();
    // Sent to the window itself, as no control has the focus that could receive the key.
    QTest::keyClick(w, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), order.front());
    QApplication::focusWidget()->clearFocus();
    QTest::keyClick(w, Qt::Key_Backtab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), order.back());

    child(w, "control23")->setFocus();
    // i runs from 1 to 17, the number of stops. At 17 the remainder is 0, so the last Tab must
    // come back from field 39 to field 23.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i % order.size()]) << i;
    }
    // The decrement inside the condition lets an unsigned index run from 16 down to 0 without
    // wrapping below zero. The focus is on field 23 at the start, so the first step back has to
    // reach field 39.
    for (std::size_t i = order.size(); i-- > 0;) {
        // Shift with Key_Tab is the other form in which backward tabbing can arrive; Key_Backtab
        // was used above.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i]) << i;
    }
    // The fields tell the loop about their focus changes.
    drain();
    child(w, "control24")->setFocus();
    child(w, "control39")->setFocus();
    // One event from each kind of change: field 23 reports losing the focus to button 24, field 39
    // reports gaining it. The button in between reports nothing.
    EXPECT_EQ(drain(), (std::vector<Event>{{EventKind::Control, 23}, {EventKind::Control, 39}}));
}

// A new task keeps the focus on the answer button in the same place of the grid, the first
// one at the start, so arrows go on from there and Enter answers at once. A player in the
// menu bar stays there.
TEST_F(GameWindowTest, NewTaskKeepsTheFocusOnTheAnswerInItsPlace)
{
    QMainWindow *w = build();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const auto focused = [] {
        const QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QStringLiteral("nothing");
    };
    EXPECT_EQ(focused(), QStringLiteral("control24")) << "at the start";

    struct Case {
        const char *before; // what has the focus when the task is answered or expires
        const char *after;
    };
    const std::vector<Case> cases{
        {"control31", "control31"},
        {"control38", "control38"},
        {"control23", "control38"}, // the field is left for the button last used
        {"control39", "control38"},
        {"control25", "control25"},
    };
    for (const Case &c : cases) {
        child(w, c.before)->setFocus(Qt::OtherFocusReason);
        build();
        EXPECT_EQ(focused(), QString::fromLatin1(c.after)) << c.before;
    }
    // Buttons taken out of play lose the focus, and it lands on no other control (a screen
    // reader would read that out); the next task gives it back.
    view.disableAnswers();
    EXPECT_EQ(focused(), QStringLiteral("nothing"));
    build();
    EXPECT_EQ(focused(), QStringLiteral("control25"));

    auto *bar = qobject_cast<QMenuBar *>(w->menuWidget());
    bar->setFocus(Qt::MenuBarFocusReason);
    build();
    EXPECT_EQ(QApplication::focusWidget(), bar);
}

// Arrow keys move along the grid by position and stop at its edges; up from the top row
// reaches the field above, down from a field the button below its middle.
TEST_F(GameWindowTest, ArrowKeysMoveAlongTheGrid)
{
    struct Case {
        int from, left, right, up, down;
    };
    const std::vector<Case> cases{
        {24, 24, 25, 23, 27},
        {25, 24, 26, 39, 28},
        {26, 25, 26, 39, 29},
        {27, 27, 28, 24, 30},
        {28, 27, 29, 25, 32},
        {29, 28, 29, 26, 33},
        {30, 30, 32, 27, 31},
        {32, 30, 33, 28, 35},
        {33, 32, 33, 29, 37},
        {31, 31, 35, 30, 34},
        {35, 31, 37, 32, 36},
        {37, 35, 37, 33, 38},
        {34, 34, 36, 31, 34},
        {36, 34, 38, 35, 36},
        {38, 36, 38, 37, 38},
    };
    QMainWindow *w = build();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const auto press = [&](int from, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        child(w, QStringLiteral("control%1").arg(from))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        return QApplication::focusWidget()->objectName();
    };
    const auto id = [](int n) {
        return QStringLiteral("control%1").arg(n);
    };
    for (const Case &c : cases) {
        EXPECT_EQ(press(c.from, Qt::Key_Left), id(c.left)) << c.from << " left";
        EXPECT_EQ(press(c.from, Qt::Key_Right), id(c.right)) << c.from << " right";
        EXPECT_EQ(press(c.from, Qt::Key_Up), id(c.up)) << c.from << " up";
        EXPECT_EQ(press(c.from, Qt::Key_Down), id(c.down)) << c.from << " down";
    }
    EXPECT_EQ(press(23, Qt::Key_Down), id(24));
    EXPECT_EQ(press(39, Qt::Key_Down), id(26));
    EXPECT_EQ(press(28, Qt::Key_Up, Qt::KeypadModifier), id(25)) << "keypad arrows";
    // The fields keep left and right for their text.
    EXPECT_EQ(press(39, Qt::Key_Left), id(39));
    EXPECT_EQ(press(23, Qt::Key_Right), id(23));

    // With no control focused, an arrow goes to button 24.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Right}) {
        build();
        w->setFocus();
        EXPECT_EQ(QApplication::focusWidget(), w);
        QTest::keyClick(w, key);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), id(24)) << key;
    }
}

// Enter, Return and the keypad's Enter press the focused answer button, once per press.
TEST_F(GameWindowTest, EnterPressesTheFocusedButtonOnce)
{
    struct Case {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    // The main key and the keypad key have different codes, and a keypad press also carries a
    // modifier; a handler that compares only one combination misses the others.
    const std::vector<Case> cases{
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"Enter", Qt::Key_Enter, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    QMainWindow *w = build();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    for (const Case &c : cases) {
        child(w, "control31")->setFocus();
        // Comes after setFocus(), so that events raised by the focus move are gone before the key
        // is pressed.
        drain();
        QTest::keyClick(child(w, "control31"), c.key, c.mods);
        std::vector<Event> raised = drain();
        std::erase_if(raised, [](const Event &e) {
            return e.id == 23 || e.id == 39;
        });
        // The exact list also catches a double report, as would happen if both the button and a
        // separate key handler acted on one press.
        EXPECT_EQ(raised, (std::vector<Event>{{EventKind::Control, 31}})) << c.what;
    }
    // A key held down repeats, but presses only once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(child(w, "control31"), &repeat);
    EXPECT_TRUE(drain().empty());
    // On a field Enter judges nothing.
    child(w, "control23")->setFocus();
    drain();
    QTest::keyClick(child(w, "control23"), Qt::Key_Return);
    const std::vector<Event> onField = drain();
    // Only answers from buttons 24 to 38 are ruled out; events of the field itself may occur.
    EXPECT_TRUE(std::none_of(onField.begin(), onField.end(), [](const Event &e) {
        return e.kind == EventKind::Control && e.id >= 24 && e.id <= 38;
    }));
}

// Right and wrong show as a tick or a cross at the right end of the field's label and in the
// field's description, not only as its colour.
TEST_F(GameWindowTest, MarkShowsRightAndWrongWithoutColour)
{
    QMainWindow *w = build();
    auto *field = child<QLineEdit>(w, "control39");
    // Kept for comparison, so that a mark written into the text would be noticed.
    const QString text = field->text();
    // The right end of label 41, where the mark goes; its short text ends far before it.
    const auto markArea = [&] {
        auto *label = child<QLabel>(w, "control41");
        return label->grab().toImage().copy(QRect(label->width() - 16, 0, 16, label->height()));
    };
    // Counts pixels with a grey value below 96, dark enough to belong to a drawn stroke and not to
    // a white background.
    const auto darkPixels = [](const QImage &image) {
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 96;
        return dark;
    };
    const auto description = [&] {
        // Captures the field variable by reference, so it follows when the variable is set to the
        // new control after the second build.
        return QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description);
    };
    EXPECT_EQ(darkPixels(markArea()), 0) << "no mark before the first answer";
    EXPECT_EQ(description(), QString());

    view.markLastTask(Verdict::Right);
    const QImage tick = markArea();
    EXPECT_GT(darkPixels(tick), 5);
    EXPECT_EQ(description(), QStringLiteral("richtig"));
    EXPECT_EQ(field->text(), text);

    build();
    // The build has replaced the control, so the earlier pointer must not be used any more.
    field = child<QLineEdit>(w, "control39");
    EXPECT_EQ(darkPixels(markArea()), 0) << "gone with the next build";
    view.markLastTask(Verdict::Wrong);
    const QImage cross = markArea();
    EXPECT_GT(darkPixels(cross), 5);
    // Two dark marks would not be enough: the player has to be able to tell them apart.
    EXPECT_NE(cross, tick);
    EXPECT_EQ(description(), QStringLiteral("falsch"));
    EXPECT_EQ(field->text(), text);
}

const char *verdictName(Verdict v)
{
    return v == Verdict::Right ? "right" : "wrong";
}

// A text to try in field 39 together with the level it stems from, which only serves to name the
// case in a failure.
struct Profiled {
    std::string level;
    std::string text;
};

// The longest solutions a level can produce, at the limit of its operand base: each operator's
// widest text, the negative difference included.
std::vector<Profiled> longestSolutions()
{
    std::vector<Profiled> out;
    for (const Level &level : kLevels) {
        const Profile &p = level.profile;
        // 64-bit values, so that the products below are not limited to the range of a 32-bit int.
        const std::int64_t base = p.operandBaseLimit;
        const std::int64_t plusMinus = base + p.plusMinusSpan;
        const auto solution = [](std::int64_t a, char sign, std::int64_t b, std::int64_t r) {
            return std::to_string(a) + ' ' + sign + ' ' + std::to_string(b) + " = "
                + std::to_string(r);
        };
        const std::string key(level.key);
        out.push_back({key, solution(plusMinus, '+', plusMinus, plusMinus + plusMinus)});
        // Zero minus the largest operand gives the longest difference, as it adds a minus sign:
        // were the operand 100, the text would be "0 - 100 = -100".
        out.push_back({key, solution(0, '-', plusMinus, -plusMinus)});
        // The number of choices opens the operators in a fixed order: plus and minus are always
        // tried here, times from three choices on, division from four.
        if (p.operatorChoices > 2) {
            // Factors either come from their own two spans or share the limit of plus and minus,
            // and the widest text has to use the matching one.
            const std::int64_t a = p.timesDrawsFresh ? base + p.timesSpanA : plusMinus;
            const std::int64_t b = p.timesDrawsFresh ? base + p.timesSpanB : plusMinus;
            out.push_back({key, solution(a, '*', b, a * b)});
        }
        // Dividing by 1 leaves the quotient as long as the dividend, the widest result a division
        // can have.
        if (p.operatorChoices > 3)
            out.push_back({key, solution(base + p.dividendSpan, '/', 1, base + p.dividendSpan)});
    }
    // An empty line makes the field show its placeholder, whose text must stay clear of the mark
    // too.
    out.push_back({"placeholder", ""});
    return out;
}

// The mark and the text never share a pixel: with the mark drawn, every pixel of the texts of
// label 41 and field 39 (and of the field's frame) is what it is in the verdict's colour alone.
TEST_F(GameWindowTest, MarkNeverCoversText)
{
    for (const Profiled &c : longestSolutions()) {
        for (const Verdict verdict : {Verdict::Right, Verdict::Wrong}) {
            SCOPED_TRACE(c.level + " \"" + c.text + "\" " + verdictName(verdict));
            GameWindowContent content = sampleContent();
            content.lastTaskText = c.text;
            QMainWindow *w = build(content);
            auto *field = child<QLineEdit>(w, "control39");
            // The colour that the verdict gives the field. Both pictures need it, or the change of
            // background would count as mark pixels.
            const QColor colour =
                verdict == Verdict::Right ? QColor(115, 226, 111) : QColor(255, 0, 0);
            const QRect region(120, 10, 120, 40); // label 41 above field 39
            // The verdict's colour without the mark, as the field gets it.
            QPalette coloured = field->palette();
            coloured.setColor(QPalette::Base, colour);
            field->setPalette(coloured);
            const QImage plain = w->centralWidget()->grab(region).toImage();
            // The only step between the two pictures, so what differs between them is the mark.
            view.markLastTask(verdict);
            const QImage marked = w->centralWidget()->grab(region).toImage();
            // The loops read both images with the same coordinates, which needs equal sizes.
            ASSERT_EQ(plain.size(), marked.size());

            int textPixels = 0;
            int markPixels = 0;
            for (int y = 0; y < plain.height(); ++y) {
                for (int x = 0; x < plain.width(); ++x) {
                    const QRgb before = plain.pixel(x, y);
                    const QRgb after = marked.pixel(x, y);
                    // Background is the label's white or the field's verdict colour, matched
                    // exactly. Everything else counts as text, including the softened edges of
                    // letters and the field's frame.
                    const bool background = before == qRgb(255, 255, 255) || before == colour.rgb();
                    if (!background) {
                        ++textPixels;
                        EXPECT_EQ(after, before) << "text pixel " << x << "," << y;
                    }
                    markPixels += after != before;
                }
            }
            // Guards against an empty comparison: if no text had been drawn, the pixel check above
            // would pass without testing anything.
            EXPECT_GT(textPixels, 100);
            EXPECT_GT(markPixels, 5) << "the mark is drawn";
        }
    }
}

// After the last "Nein" the answer buttons show that they take no answer, keeping their
// numbers; the next build has live buttons again.
TEST_F(GameWindowTest, AnswersDisabledUntilTheNextBuild)
{
    const GameWindowContent content = sampleContent();
    QMainWindow *w = build(content);
    view.disableAnswers();
    // Empties the queue before the click below, so that what comes after it can only stem from the
    // click.
    drain();
    for (int k = 0; k < kSlotCount; ++k) {
        const auto *button = child<QPushButton>(w, QStringLiteral("control%1").arg(24 + k));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled()) << 24 + k;
        EXPECT_EQ(button->text(), QString::number(content.slots[static_cast<std::size_t>(k)]));
    }
    // A click on a disabled button must not reach the queue as an answer.
    QTest::mouseClick(child(w, "control24"), Qt::LeftButton);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(child<QLineEdit>(w, "control23")->text(), QStringLiteral("12+7"));

    // The same content, so live buttons can only come from the build and not from changed numbers.
    build(content);
    for (int id = 24; id <= 38; ++id)
        EXPECT_TRUE(child(w, QStringLiteral("control%1").arg(id))->isEnabled()) << id;
}

// The first key that moves the focus in a fresh window shows the focus frame at once,
// whichever key it is: Qt's styles draw it only once the window knows the keyboard is used.
TEST_F(GameWindowTest, FirstKeyThatMovesTheFocusShowsItsFrame)
{
    struct Case {
        const char *from; // nothing: the window holds the focus
        Qt::Key key;
        const char *reached;
    };
    const std::vector<Case> cases{
        {nullptr, Qt::Key_Down, "control24"},
        {nullptr, Qt::Key_Right, "control24"},
        {nullptr, Qt::Key_Tab, "control23"},
        {nullptr, Qt::Key_Backtab, "control39"},
        {"control23", Qt::Key_Down, "control24"},
        {"control24", Qt::Key_Right, "control25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from ? c.from : "window") + " " + std::to_string(c.key));
        QMainWindow *w = build();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        if (c.from)
            child(w, c.from)->setFocus(); // as a click would
        else
            w->setFocus();
        w->setAttribute(Qt::WA_KeyboardFocusChange, false);
        QWidget *target = child(w, c.reached);
        const QImage before = target->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_EQ(QApplication::focusWidget(), target);
        EXPECT_TRUE(w->testAttribute(Qt::WA_KeyboardFocusChange));
        if (qobject_cast<QPushButton *>(target)) {
            EXPECT_TRUE(target->grab().toImage() != before) << "a focused button shows its frame";
        }
    }
}

// Dark pixels in `widget`'s rendering inside `inner`, the text drawn in the game's black;
// none when the background there is not mostly light.
int darkPixels(QWidget *widget, QRect inner = {})
{
    // A null rectangle, the default, means the whole widget.
    const QImage image = widget->grab(inner.isNull() ? widget->rect() : inner).toImage();
    int dark = 0;
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            // Greys from 60 to 80 count as neither dark nor light. Pure red has a grey value of
            // 255 * 11 / 32, about 87, so a field marked wrong still counts as light.
            dark += grey < 60;
            light += grey > 80; // the red of a wrong answer included
        }
    }
    // More than half of the area must be light: for 60 x 14 = 840 pixels at least 421. Otherwise
    // the result is 0, so a dark background fails the callers' checks even if it is full of dark
    // pixels.
    return light * 2 > image.width() * image.height() ? dark : 0;
}

// A dark desktop palette (light text roles) does not reach the game's own backgrounds: every
// text there stays dark on light; the menu bar keeps the desktop's colours.
TEST_F(GameWindowTest, OwnColoursHoldUnderADarkDesktopPalette)
{
    // The palette belongs to the whole application, so it is saved here and put back at the end
    // for the tests that follow.
    const QPalette desktop = QApplication::palette();
    // The first colour is for buttons, the second for window backgrounds; the menu bar is expected
    // to show the second one below.
    QPalette dark(QColor(66, 66, 69), QColor(34, 32, 32));
    for (const QPalette::ColorRole role :
        {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
        dark.setColor(role, QColor(255, 255, 255));
    dark.setColor(QPalette::Base, QColor(61, 61, 61));
    QApplication::setPalette(dark);
    // Restores the palette in its destructor, so it also happens when an assertion leaves the test
    // early.
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{desktop};

    // Built only after the palette change, so the controls are created under the dark colours.
    QMainWindow *w = build();
    // Starts 3 pixels inside the field, which keeps the dark lines of its frame out of the count.
    const QRect inside(3, 3, 60, 14);
    EXPECT_GT(darkPixels(child(w, "control23"), inside), 15) << "task text";
    EXPECT_GT(darkPixels(child(w, "control39"), inside), 15) << "last task";
    EXPECT_GT(darkPixels(child(w, "control40")), 15) << "label";
    EXPECT_GT(darkPixels(child(w, "control24"), QRect(5, 5, 60, 20)), 5) << "button";
    EXPECT_GT(darkPixels(child(w, "statusfield2"), QRect(3, 3, 60, 10)), 15) << "status bar";
    // The countdown's texts come from pictures drawn once: in the same colours.
    view.showCountdown(17);
    view.showCountdown(16);
    EXPECT_GT(darkPixels(child(w, "statusfield1"), QRect(3, 3, 60, 10)), 15) << "timer";
    for (const Verdict verdict : {Verdict::Right, Verdict::Wrong}) {
        view.markLastTask(verdict);
        EXPECT_GT(darkPixels(child(w, "control39"), inside), 15) << verdictName(verdict);
    }
    const QWidget *field = child(w, "control23");
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(0, 0, 0));
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(255, 255, 255));
    // The counterpart to the checks above: overriding the colours for the whole window would turn
    // the menu bar light as well.
    EXPECT_EQ(w->menuWidget()->palette().color(QPalette::Window), QColor(34, 32, 32));
    EXPECT_EQ(w->menuWidget()->palette().color(QPalette::WindowText), QColor(255, 255, 255));
}

// A screen reader tells the two fields apart by their labels.
TEST_F(GameWindowTest, FieldsAreNamedByTheirLabels)
{
    QMainWindow *w = build();
    // The buddy link is what gives a field its label's text as accessible name, which is read back
    // below.
    EXPECT_EQ(child<QLabel>(w, "control40")->buddy(), child(w, "control23"));
    EXPECT_EQ(child<QLabel>(w, "control41")->buddy(), child(w, "control39"));
    QAccessibleInterface *task = QAccessible::queryAccessibleInterface(child(w, "control23"));
    QAccessibleInterface *last = QAccessible::queryAccessibleInterface(child(w, "control39"));
    // Both interfaces are dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(task && last);
    EXPECT_EQ(task->text(QAccessible::Name), QStringLiteral("Aktuelle Aufgabe"));
    EXPECT_EQ(last->text(QAccessible::Name), QStringLiteral("Letzte Aufgabe"));
    // Ticks are real checked states, which assistive technology reads.
    EXPECT_TRUE(w->findChild<QAction *>("menu101")->isCheckable());
}

} // namespace
} // namespace talo::ui
