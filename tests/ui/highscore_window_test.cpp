/*
 * Checks the highscore window against a scripted download and dialogs that only record, so no
 * server or user is needed. A test queues answers in scores, calls view.show() and inspects the Qt
 * widgets by object name. A successful answer fills the rows, while a failed one ends in an error
 * message and no window. Menu and close actions are read back from events, because the window only
 * reports them and leaves closing to view.close().
 */
#include "ui/event_queue.h"
#include "ui/highscore_window.h"
#include "ui_test_support.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

using test::child;

class ScriptedScoreList final : public ScoreList
{
public:
    // Plays back one scripted answer per call. The list is emptied first, so after a failure
    // entries() is empty instead of holding the previous scores. The call fails when no answers
    // are left, as for a nullopt answer, but an empty vector is a success with no entries.
    bool download(std::int32_t firstRank, std::int32_t count) override
    {
        requests.emplace_back(firstRank, count);
        list.clear();
        if (answers.empty())
            return false;
        // Copied and not referenced, because the erase below destroys the front element.
        std::optional<std::vector<ScoreEntry>> next = answers.front();
        answers.erase(answers.begin());
        if (!next)
            return false;
        list = *next;
        return true;
    }
    const std::vector<ScoreEntry> &entries() const override { return list; }

    std::vector<std::optional<std::vector<ScoreEntry>>> answers; // nothing = failure
    std::vector<std::pair<int, int>> requests;
    std::vector<ScoreEntry> list;
};

class RecordingDialogs final : public Dialogs
{
public:
    Answer askQuestion(const std::string &, const std::string &) override { return Answer::Yes; }
    // Also notes how many highscore windows are visible at the moment of the message. This lets a
    // test prove the order of message and closing, which can't be seen once show() has returned.
    void showMessage(const std::string &title, const std::string &text) override
    {
        messages.emplace_back(title, text);
        windowsWhileShown.push_back(test::visibleTopLevels("window81"));
    }
    std::string promptText(const std::string &, const std::string &, const std::string &) override
    {
        return {};
    }
    void showInformation(const std::string &, const std::string &) override { }

    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<int> windowsWhileShown;
};

// One entry for each row of the window, in falling order. The negative points at the end show that
// the sign is kept.
std::vector<ScoreEntry> tenEntries()
{
    return {{1500, "Anna"},
        {1400, "Ben"},
        {1300, "Carla"},
        {1200, "Dirk"},
        {1100, "Eva"},
        {1000, "Fritz"},
        {900, "Gabi"},
        {800, "Hans"},
        {700, "Ines"},
        {-5, "Jo"}};
}

class HighscoreTest : public ::testing::Test
{
protected:
    // Searches the current window on every call, so an id stays usable after another show() has
    // replaced the labels.
    QLabel *row(int id) const
    {
        return child<QLabel>(view.widget(), QStringLiteral("control%1").arg(id));
    }

    ScriptedScoreList scores;
    RecordingDialogs dialogs;
    EventQueue events;
    FontTable fonts = createFontTable();
    // Built from the four members above it, so it must stay declared last. It is then also
    // destroyed first, while they still exist.
    HighscoreWindow view{scores, dialogs, events, fonts};
};

TEST_F(HighscoreTest, RowsShowRankPointsAndNameInTheirColours)
{
    struct Row {
        int id;
        int y;
        QString text;
        QColor colour;
    };
    const QColor grey(159, 159, 159);
    // The ids don't follow the ranks: rank 1 is control 84 and rank 2 is control 83. Rows are 30
    // pixels apart, but 35 between ranks 3 and 4. The rank takes six characters with its padding,
    // so "#1" is followed by four spaces and "#10" by three.
    const std::vector<Row> rows{
        {84, 40, "#1    1500   Anna", QColor(233, 186, 0)},
        {83, 70, "#2    1400   Ben", QColor(255, 255, 255)},
        {85, 100, "#3    1300   Carla", QColor(195, 132, 100)},
        {86, 135, "#4    1200   Dirk", grey},
        {87, 165, "#5    1100   Eva", grey},
        {88, 195, "#6    1000   Fritz", grey},
        {89, 225, "#7    900   Gabi", grey},
        {90, 255, "#8    800   Hans", grey},
        {91, 285, "#9    700   Ines", grey},
        {92, 315, "#10   -5   Jo", grey},
    };
    scores.answers = {tenEntries()};
    view.show();
    ASSERT_NE(view.widget(), nullptr);
    EXPECT_EQ(scores.requests, (std::vector<std::pair<int, int>>{{1, 0}}));
    for (const Row &r : rows) {
        const QLabel *label = row(r.id);
        ASSERT_NE(label, nullptr) << r.id;
        EXPECT_EQ(label->text(), r.text) << r.id;
        EXPECT_EQ(label->geometry(), QRect(10, r.y, 200, 20)) << r.id;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), r.colour) << r.id;
        EXPECT_EQ(label->palette().color(QPalette::Window), QColor(0, 0, 0)) << r.id;
        EXPECT_EQ(label->font(), fonts.highscore) << r.id;
        // Top-aligned like the heading: the font is taller than the row, and the bottom is cut.
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop) << r.id;
    }
    const QLabel *heading = row(82);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Talo Zezez Top 10 "));
    EXPECT_EQ(heading->geometry(), QRect(0, 0, 200, 30));
    EXPECT_TRUE(heading->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), QColor(159, 159, 159));
    EXPECT_EQ(heading->font(), fonts.highscore);
}

TEST_F(HighscoreTest, WindowFrameAndMenu)
{
    scores.answers = {tenEntries()};
    view.show();
    QMainWindow *w = view.widget();
    EXPECT_EQ(w->objectName(), QStringLiteral("window81"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Talo Zezez Highscore"));
    EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(220, 0));
    // The menu bar takes its height out of the 188 x 380 content area.
    EXPECT_EQ(w->size(), QSize(188, 380));
    // A menu bar 20 pixels high, for example, would leave a central widget that starts at y = 20
    // and is 360 high.
    EXPECT_EQ(w->centralWidget()->geometry(),
        QRect(0, w->menuWidget()->height(), 188, 380 - w->menuWidget()->height()));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->centralWidget()->palette().color(QPalette::Window), QColor(0, 0, 0));

    auto *bar = qobject_cast<QMenuBar *>(w->menuWidget());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QStringLiteral("menu74"));
    QStringList layout;
    // Flattens the menus into one list, each title followed by its items as id:text, so a single
    // comparison covers order, ids and texts.
    for (QAction *title : bar->actions()) {
        layout << title->text();
        for (QAction *item : title->menu()->actions())
            layout << item->objectName() + QStringLiteral(":") + item->text();
    }
    EXPECT_EQ(layout,
        (QStringList{"Beenden",
            "menu97:Spiel Beenden",
            "menu99:Fenster schließen",
            "Highscore",
            "menu98:Info",
            "menu100:Ganzen Highscore anzeigen"}));

    // Neither the menu item nor the close box closes anything. Both queue an event, in the order
    // they happened, and the window stays until view.close().
    w->findChild<QAction *>("menu99")->trigger();
    w->close();
    EXPECT_EQ(events.wait(0), (Event{EventKind::Menu, 99}));
    EXPECT_EQ(events.wait(0), (Event{EventKind::Close, 81}));
    EXPECT_TRUE(w->isVisible());
    view.close();
    EXPECT_EQ(test::visibleTopLevels("window81"), 0);
}

// Rows without an entry stay empty.
TEST_F(HighscoreTest, ShortListLeavesTheRestEmpty)
{
    // An entry with an empty name still fills its row with rank, points and trailing spaces. Only
    // rows past the end of the list are blank.
    scores.answers = {std::vector<ScoreEntry>{{42, "Eva"}, {7, ""}}};
    view.show();
    EXPECT_EQ(row(84)->text(), QStringLiteral("#1    42   Eva"));
    EXPECT_EQ(row(83)->text(), QStringLiteral("#2    7   "));
    for (int id = 85; id <= 92; ++id)
        EXPECT_TRUE(row(id)->text().isEmpty()) << id;

    // An empty list that arrived successfully still opens the window, unlike a failed download.
    scores.answers = {std::vector<ScoreEntry>{}};
    view.show();
    ASSERT_NE(view.widget(), nullptr);
    EXPECT_TRUE(row(84)->text().isEmpty());
}

// Names are Windows-1252 bytes; whatever they hold, a row stays one plain line.
TEST_F(HighscoreTest, NamesShowAsCharactersOnOneLine)
{
    // Each control byte becomes one space, so "x\x7F\x81y" shows two between the letters. 0x80 and
    // 0x9F tell Windows-1252 from Latin-1, where both are control codes. Markup must appear
    // literally.
    const std::vector<std::pair<std::string, QString>> cases{
        {"M\xFCller", "Müller"},
        {"\x80uro \x9F", "€uro Ÿ"},
        {"A\nB\rC\tD", "A B C D"},
        {"x\x7F\x81y", "x  y"},
        {"<b>fett</b>", "<b>fett</b>"},
    };
    for (const auto &[bytes, shown] : cases) {
        scores.answers = {std::vector<ScoreEntry>{{1, bytes}}};
        view.show();
        const QLabel *label = row(84);
        EXPECT_EQ(label->text(), QStringLiteral("#1    1   ") + shown);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->wordWrap());
    }
}

TEST_F(HighscoreTest, TwoSuccessfulCallsLeaveOneWindowWithTheSecondList)
{
    scores.answers = {tenEntries(), std::vector<ScoreEntry>{{99, "Neu"}}};
    view.show();
    view.show();
    // Counting the visible windows catches an old one left open behind the new one, which
    // view.widget() alone would not reveal.
    EXPECT_EQ(test::visibleTopLevels("window81"), 1);
    EXPECT_EQ(row(84)->text(), QStringLiteral("#1    99   Neu"));
    EXPECT_EQ(scores.requests.size(), 2u);
}

// A failed download tells the player, and only then closes the window of an earlier call.
TEST_F(HighscoreTest, FailedDownloadShowsTheErrorThenClosesTheOldWindow)
{
    scores.answers = {tenEntries(), std::nullopt};
    view.show();
    ASSERT_TRUE(dialogs.messages.empty());
    view.show();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].first, "Fehler");
    EXPECT_EQ(dialogs.messages[0].second,
        "Es gab einen Fehler beim anzeigen des Highscores, dies kann daran liegen das der "
        "Highscore "
        "Server gerade nicht erreichbar ist, versuche es doch sp\xE4ter nocheinmal\n\nOder du bist "
        "gerade nich an einem Online Netzwerk angeschlossen\n\n\nTrotzdem viel spass bei Talo "
        "Zezez");
    // The old window was still visible while the message was up. A 0 here would mean that it had
    // closed first.
    EXPECT_EQ(dialogs.windowsWhileShown, std::vector<int>{1});
    EXPECT_EQ(view.widget(), nullptr);
    EXPECT_EQ(test::visibleTopLevels("window81"), 0);

    view.show(); // no answers left: fails again, with nothing to close
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

} // namespace
} // namespace talo::ui
