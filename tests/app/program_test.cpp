#include "app/program.h"

#include "app/countdown_pacing.h"

#include "store/settings.h"
#include "store/temp_folder.h"
#include "support/fakes.h"
#include "support/game_access.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talo
{
namespace
{

using fakes::Journal;
using store::FileSettings;

const std::string kRestartQuestion = "Das Spiel muss neugestartet werden damit die \xE4nderung \xFC"
                                     "bernommen wird!";
const std::string kNameMissing =
    "Du musst einen Namen eingeben damit der Highscore Online eingetragen werden kann";

// The ports a start-up test does not look at, around a game of its own; "tester" logs in.
struct Loose {
    fakes::FakeEventWait events;
    fakes::FakeInfoWindows info;
    fakes::FakeLauncher launcher;

    Program program(
        Game &game,
        fakes::FakeGamePorts &ports,
        Settings *settings = nullptr,
        std::function<void()> ensureSettingsFile = [] {})
    {
        return Program({.game = game,
            .settings = settings != nullptr ? *settings : ports.settings,
            .dialogs = ports.dialogs,
            .lastTask = ports.lastTask,
            .events = events,
            .infoWindows = info,
            .highscore = ports.highscore,
            .launcher = launcher,
            .audio = ports.audio,
            .alert = ports.alert,
            .ensureSettingsFile = std::move(ensureSettingsFile),
            .openAudio = [] {},
            .loginName =
                [] {
                    return std::string("tester");
                },
            .resendKeptScores = [] {}});
    }
};

class ProgramTest : public ::testing::Test
{
protected:
    ProgramTest()
    {
        fx.random.setFallback(3);
        events.stamp = [this] {
            return game.state().taskSerial;
        };
        settings().values = {
            {"Name", "Anna"}, {"Schwierigkeit", "medium"}, {"start", "normal"}, {"sound", "an"}};
    }

    fakes::FakeSettings &settings() { return fx.settings; }
    fakes::FakeDialogs &dialogs() { return fx.dialogs; }

    Program makeProgram() { return makeProgram(events); }
    Program makeProgram(EventWait &wait) { return makeProgram(wait, fx.settings, launcher); }
    Program makeProgram(EventWait &wait, Settings &store, Launcher &launch)
    {
        return Program({.game = game,
            .settings = store,
            .dialogs = fx.dialogs,
            .lastTask = fx.lastTask,
            .events = wait,
            .infoWindows = info,
            .highscore = fx.highscore,
            .launcher = launch,
            .audio = fx.audio,
            .alert = fx.alert,
            .ensureSettingsFile =
                [this] {
                    fx.journal.add("ensureSettingsFile");
                },
            .openAudio =
                [this] {
                    fx.journal.add("openAudio");
                },
            .loginName =
                [this] {
                    return login;
                },
            .resendKeptScores =
                [this] {
                    fx.journal.add("resendKeptScores");
                }});
    }

    // Start-up with the settings as they stand, then the journal from here on.
    Program started() { return started(events); }
    Program started(EventWait &wait)
    {
        Program program = makeProgram(wait);
        EXPECT_TRUE(program.startUp());
        fx.journal.entries.clear();
        return program;
    }

    fakes::FakeGamePorts fx;
    Game game{fx.ports()};
    fakes::FakeEventWait events;
    // The wait the game runs its loop on.
    CountdownPacedWait paced{events,
        [this] {
            return game.countdownDue();
        },
        fx.clock};
    fakes::FakeInfoWindows info{&fx.journal};
    fakes::FakeLauncher launcher{&fx.journal};
    std::string login = "tester";
};

// A first start asks for the name, stores the proposal before asking, shows the notice once.
TEST_F(ProgramTest, FirstStartInAnEmptyFolder)
{
    settings().values = {{"Name", ""}, {"Schwierigkeit", "medium"}, {"start", "first"}};
    dialogs().answers = {Answer::Yes};
    Program program = makeProgram();
    ASSERT_TRUE(program.startUp());

    const std::vector<std::string> expected = {
        "lastTask.clear",
        "ensureSettingsFile",
        "settings.readDifficulty",
        "openAudio",
        "settings.read Name",
        "settings.write Name=tester",
        "dialogs.askQuestion Name",
        "settings.read Name",
        "settings.read start",
        "dialogs.showInformation Info zu Talo Zezez Spielstart Meldung",
        "settings.write start=normal",
        "settings.read sound",
        "audio.loadMusic 0 sounds/medi.mp3",
        "audio.playMusic 0",
        "settings.readDifficulty",
    };
    ASSERT_GE(fx.journal.entries.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(fx.journal.entries.begin(),
                  fx.journal.entries.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    EXPECT_EQ(dialogs().questions.at(0).text,
        "Ist es ok das tester als Name f\xFCr den Highscore verwendet wird ?");
    // The kept scores start on their way once the first task is on screen.
    ASSERT_GE(fx.journal.entries.size(), 2u);
    EXPECT_EQ(fx.journal.entries.end()[-2], "alert.beep question");
    EXPECT_EQ(fx.journal.entries.back(), "resendKeptScores");
    EXPECT_EQ(fx.view.builds.size(), 1u);
    EXPECT_EQ(game.state().playerName, "tester");
    EXPECT_EQ(game.state().lives, 8);
    EXPECT_EQ(game.state().countdownSeconds, 18);
    EXPECT_EQ(game.state().taskNumber, 1);
    EXPECT_EQ(settings().values["start"], "normal");
}

TEST_F(ProgramTest, SecondStartAsksNothing)
{
    Program program = makeProgram();
    ASSERT_TRUE(program.startUp());
    EXPECT_TRUE(dialogs().questions.empty());
    EXPECT_TRUE(dialogs().informations.empty());
    EXPECT_EQ(game.state().playerName, "Anna");
}

// No to the proposal, then a typed name: the typed name is stored and played with; an empty
// name or a single blank is stored, refused, and ends the program.
TEST_F(ProgramTest, TypedPlayerNames)
{
    struct Case {
        std::string typed;
        bool plays;
    };
    for (const Case &c : {Case{"Bob", true}, Case{"", false}, Case{" ", false}, Case{"  ", true}}) {
        fakes::FakeGamePorts ports;
        Game g{ports.ports()};
        ports.random.setFallback(1);
        ports.settings.values = {{"Schwierigkeit", "easy"}};
        ports.dialogs.answers = {Answer::No};
        ports.dialogs.promptReplies = {c.typed};
        Loose loose;
        Program program = loose.program(g, ports);
        EXPECT_EQ(program.startUp(), c.plays) << "'" << c.typed << "'";
        EXPECT_EQ(ports.settings.values["Name"], c.typed);
        ASSERT_EQ(ports.dialogs.prompts.size(), 1u);
        EXPECT_EQ(
            ports.dialogs.prompts[0].text, "Gib dann bitte deinen Namen ein wie du ihn willst");
        if (c.plays) {
            EXPECT_TRUE(ports.dialogs.messages.empty());
            EXPECT_EQ(g.state().playerName, c.typed);
            EXPECT_EQ(ports.view.builds.size(), 1u);
        } else {
            ASSERT_EQ(ports.dialogs.messages.size(), 1u);
            EXPECT_EQ(ports.dialogs.messages[0].title, "Fehler");
            EXPECT_EQ(ports.dialogs.messages[0].text, kNameMissing);
            EXPECT_TRUE(ports.view.builds.empty());
        }
    }
}

// Music plays only for "an", exactly; each level has its own player and file.
TEST_F(ProgramTest, MusicBySettingAndLevel)
{
    struct Case {
        std::string sound;
        std::string level;
        std::vector<std::pair<int, std::string>> loads;
    };
    const std::vector<Case> cases = {
        {"an", "easy", {{1, "sounds/easy.mid"}}},
        {"an", "medium", {{0, "sounds/medi.mp3"}}},
        {"an", "hard", {{2, "sounds/hard.mp3"}}},
        {"an", "insame", {{3, "sounds/insa.mp3"}}},
        {"aus", "hard", {}},
        {"AN", "hard", {}},
        {"an", "Medium", {}},
    };
    for (const Case &c : cases) {
        fx.audio.musicLoads.clear();
        fx.audio.musicPlays.clear();
        settings().values["sound"] = c.sound;
        settings().values["Schwierigkeit"] = c.level;
        testing::arrange(game) = GameState{};
        makeProgram().startUp();
        EXPECT_EQ(fx.audio.musicLoads, c.loads) << c.sound << " " << c.level;
        EXPECT_EQ(fx.audio.musicPlays.size(), c.loads.size()) << c.sound << " " << c.level;
    }
}

// One pass: wait 50 ms, dispatch, one countdown step, then the quit test.
TEST_F(ProgramTest, LoopPassOrderAndQuit)
{
    Program program = started();
    fx.clock.advance(1001);
    events.events = {Event{EventKind::Close, 4}};
    EXPECT_FALSE(program.loopPass());
    EXPECT_EQ(events.timeouts, std::vector<int>{50});
    // The countdown still stepped in the pass that closed the window.
    EXPECT_EQ(fx.view.countdowns, std::vector<std::int32_t>{17});
}

TEST_F(ProgramTest, IdlePassesOnlyCountDown)
{
    Program program = started();
    for (int i = 0; i < 3; ++i) {
        fx.clock.advance(1001);
        EXPECT_TRUE(program.loopPass());
    }
    EXPECT_EQ(fx.view.builds.size(), 1u);
    EXPECT_EQ(fx.view.countdowns.size(), 3u);
}

// An idle game wakes once per countdown second, just after it falls due, and not in between.
TEST_F(ProgramTest, IdleLoopWakesOnlyWhenASecondFallsDue)
{
    Program program = started(paced);
    const std::uint32_t start = fx.clock.now;
    events.onWait = [&] {
        fx.clock.advance(static_cast<std::uint32_t>(events.timeouts.back()));
    };
    std::vector<std::uint32_t> shownAt;
    while (fx.view.countdowns.size() < 10) {
        ASSERT_TRUE(program.loopPass());
        ASSERT_LT(events.timeouts.size(), 100u) << "the loop keeps waking with nothing due";
        if (fx.view.countdowns.size() > shownAt.size())
            shownAt.push_back(fx.clock.now - start);
    }
    EXPECT_EQ(events.timeouts.size(), 10u);
    for (std::size_t i = 0; i < shownAt.size(); ++i)
        EXPECT_EQ(shownAt[i], 1000 * (i + 1) + 1);
    EXPECT_EQ(fx.view.countdowns.back(), 8);
}

// Seconds lost while the loop was held come back one per pass, each after the loop's 50 ms
// wait, so the player sees the field run down instead of jumping.
TEST_F(ProgramTest, CatchUpCountsOneSecondPerPassWithTheWaitBetween)
{
    Program program = started(paced);
    events.onWait = [&] {
        fx.clock.advance(static_cast<std::uint32_t>(events.timeouts.back()));
    };
    fx.clock.advance(5500); // a dialog held the loop
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(program.loopPass());
    EXPECT_EQ(events.timeouts, (std::vector<int>{50, 50, 50, 50, 50, 251}));
    EXPECT_EQ(fx.view.countdowns, (std::vector<std::int32_t>{17, 16, 15, 14, 13, 12}));
}

// Each menu item, control and close event and what it must do (and nothing else).
TEST_F(ProgramTest, DispatchTable)
{
    struct Case {
        Event event;
        std::vector<std::string> journal;
        bool continues;
    };
    const std::string restartEasy = "settings.write Schwierigkeit=easy";
    const std::vector<Case> cases = {
        {{EventKind::Menu, 10}, {"info.open 5"}, true},
        {{EventKind::Menu, 13}, {"info.open 6"}, true},
        {{EventKind::Menu, 15}, {"info.open 7"}, true},
        {{EventKind::Menu, 17}, {"info.open 8"}, true},
        {{EventKind::Menu, 12}, {restartEasy, "launcher.launchSelf"}, false},
        {{EventKind::Menu, 14},
            {"settings.write Schwierigkeit=medium", "launcher.launchSelf"},
            false},
        {{EventKind::Menu, 16},
            {"settings.write Schwierigkeit=hard", "launcher.launchSelf"},
            false},
        {{EventKind::Menu, 18},
            {"settings.write Schwierigkeit=insame", "launcher.launchSelf"},
            false},
        {{EventKind::Control, 55}, {restartEasy, "launcher.launchSelf"}, false},
        {{EventKind::Control, 49},
            {"settings.write Schwierigkeit=medium", "launcher.launchSelf"},
            false},
        {{EventKind::Control, 67},
            {"settings.write Schwierigkeit=hard", "launcher.launchSelf"},
            false},
        {{EventKind::Control, 61},
            {"settings.write Schwierigkeit=insame", "launcher.launchSelf"},
            false},
        {{EventKind::Control, 60}, {"info.close 5"}, true},
        {{EventKind::Control, 54}, {"info.close 6"}, true},
        {{EventKind::Control, 72}, {"info.close 7"}, true},
        {{EventKind::Control, 66}, {"info.close 8"}, true},
        {{EventKind::Close, 5}, {"info.close 5"}, true},
        {{EventKind::Close, 8}, {"info.close 8"}, true},
        {{EventKind::Close, 81}, {"highscore.close"}, true},
        {{EventKind::Menu, 99}, {"highscore.close"}, true},
        {{EventKind::Menu, 19}, {"launcher.openWebPage /Talo-zezez/hilfe.html"}, true},
        {{EventKind::Menu, 22}, {"launcher.openWebPage "}, true},
        {{EventKind::Menu, 100}, {"launcher.openWebPage /Talo-zezez/anzeige.php"}, true},
        {{EventKind::Menu, 21}, {"highscore.show"}, true},
        {{EventKind::Menu, 98},
            {"dialogs.showInformation Info \xFC"
             "ber den Highscore"},
            true},
        {{EventKind::Menu, 97}, {}, false},
        {{EventKind::Control, 23}, {}, true},
        {{EventKind::Control, 39}, {}, true},
        {{EventKind::Menu, 9}, {}, true},
        {{EventKind::Close, 73}, {}, true},
    };
    Program program = started();
    for (const Case &c : cases) {
        fx.journal.entries.clear();
        events.events = {c.event};
        EXPECT_EQ(program.loopPass(), c.continues) << c.event.id;
        EXPECT_EQ(fx.journal.entries, c.journal) << "event " << c.event.id;
    }
    EXPECT_EQ(dialogs().informations.back().text,
        "Wie die Punkte ermittelt werden ,siehe Info bei den Schwierigkeitsgraden");
}

// A click is judged only against the task that was on screen when it was made. Clicks queue
// while a request or a dialog holds the loop; those made on a task that has left the screen
// since are dropped, never judged against a later task or another game.
TEST_F(ProgramTest, ClicksBelongToTheTaskTheyWereMadeOn)
{
    const auto slotWith = [this](bool right) {
        for (int i = 0; i < kSlotCount; ++i) {
            if ((game.state().slots[static_cast<std::size_t>(i)] == game.state().correctResult)
                == right)
                return 24 + i;
        }
        return -1;
    };
    const auto click = [](int button, std::uint64_t task) {
        return Event{EventKind::Control, button, task};
    };

    // The Top 10 from the menu held the loop while three clicks were made on task 1: the
    // first is its answer, the others were made on a task that is gone.
    {
        Program program = started();
        const std::uint64_t shown = game.state().taskSerial;
        events.events = {Event{EventKind::Menu, 21},
            click(slotWith(true), shown),
            click(slotWith(false), shown),
            click(slotWith(false), shown)};
        for (int pass = 0; pass < 4; ++pass)
            ASSERT_TRUE(program.loopPass());
        EXPECT_EQ(fx.view.marks, std::vector<Verdict>{Verdict::Right});
        EXPECT_EQ(game.state().lives, 8);
        EXPECT_EQ(game.state().taskNumber, 2);
    }

    // Game over on a server that answers late: three clicks made while the score went out
    // (on the task built for the finished game), then Yes. The new game starts untouched.
    {
        fx.view.marks.clear();
        dialogs().answers = {Answer::Yes};
        Program program = started();
        testing::arrange(game).lives = 0;
        const std::uint64_t shown = game.state().taskSerial;
        events.events = {click(slotWith(false), shown),
            click(24, shown + 1),
            click(25, shown + 1),
            click(26, shown + 1)};
        for (int pass = 0; pass < 4; ++pass)
            ASSERT_TRUE(program.loopPass());
        EXPECT_EQ(dialogs().questions.size(), 1u);
        EXPECT_EQ(game.state().taskSerial, shown + 2);
        EXPECT_EQ(game.state().taskNumber, 1);
        EXPECT_EQ(game.state().lives, 8);
        EXPECT_EQ(game.state().points, 0);
        EXPECT_EQ(fx.view.marks, std::vector<Verdict>{Verdict::Wrong});
    }

    // A click queued in the pass whose countdown step let the task expire.
    {
        fx.view.marks.clear();
        Program program = started();
        const std::uint64_t shown = game.state().taskSerial;
        fx.clock.advance(18 * 1000 + 1);
        for (int second = 0; second < 18; ++second)
            ASSERT_TRUE(program.loopPass());
        ASSERT_EQ(game.state().taskSerial, shown + 1);
        events.events = {click(slotWith(true), shown)};
        ASSERT_TRUE(program.loopPass());
        EXPECT_EQ(fx.view.marks, std::vector<Verdict>{Verdict::Wrong});
        EXPECT_EQ(game.state().points, 0);
    }
}

// Menu item 97 ends at once: not even the countdown step of that pass runs.
TEST_F(ProgramTest, EndGameSkipsTheRestOfThePass)
{
    Program program = started();
    fx.clock.advance(5000);
    events.events = {Event{EventKind::Menu, 97}};
    EXPECT_FALSE(program.loopPass());
    EXPECT_TRUE(fx.view.countdowns.empty());
}

// An answer button is judged once, in the pass that receives its click.
TEST_F(ProgramTest, AnswerButtonsAreJudgedOnce)
{
    Program program = started();
    const int rightSlot = [&] {
        for (int i = 0; i < kSlotCount; ++i) {
            if (game.state().slots[static_cast<std::size_t>(i)] == game.state().correctResult)
                return i;
        }
        return -1;
    }();
    ASSERT_GE(rightSlot, 0);
    events.events = {Event{EventKind::Control, 24 + rightSlot}};
    EXPECT_TRUE(program.loopPass());
    EXPECT_TRUE(program.loopPass());
    EXPECT_TRUE(program.loopPass());
    EXPECT_EQ(fx.view.builds.size(), 2u);
    EXPECT_EQ(game.state().points, 10);
    EXPECT_EQ(fx.view.marks, std::vector<Verdict>{Verdict::Right});
}

TEST_F(ProgramTest, NameChange)
{
    {
        Program program = started();
        dialogs().answers = {Answer::No};
        events.events = {Event{EventKind::Menu, 20}};
        EXPECT_TRUE(program.loopPass());
        EXPECT_EQ(dialogs().questions.back().title, "Name");
        EXPECT_EQ(dialogs().questions.back().text, kRestartQuestion);
        ASSERT_EQ(dialogs().messages.size(), 1u);
        EXPECT_EQ(dialogs().messages[0].title, "Fehler");
        EXPECT_EQ(dialogs().messages[0].text, "Anna wird weiter f\xFCr den Highscore verwendet");
        EXPECT_EQ(launcher.launches, 0);
    }
    for (const std::string refused : {"", " "}) {
        Program program = started();
        dialogs().answers = {Answer::Yes};
        dialogs().promptReplies = {refused};
        events.events = {Event{EventKind::Menu, 20}};
        EXPECT_FALSE(program.loopPass());
        EXPECT_EQ(dialogs().messages.back().text, kNameMissing);
        EXPECT_EQ(settings().values["Name"], "Anna"); // not written
        EXPECT_EQ(launcher.launches, 0);
    }
    {
        Program program = started();
        dialogs().answers = {Answer::Yes};
        dialogs().promptReplies = {"Bob"};
        events.events = {Event{EventKind::Menu, 20}};
        EXPECT_FALSE(program.loopPass());
        EXPECT_EQ(dialogs().prompts.back().text, "Bitte gib deinen neuen Namen ein");
        EXPECT_EQ(fx.journal.only("settings.write").back(), "settings.write Name=Bob");
        EXPECT_EQ(launcher.launches, 1);
    }
}

// Settings the file will not take: the first failure of a run says so, once, and the game
// plays on with the name given; a change that needs a restart says so each time and does not
// restart, since the new instance would only find the old setting.
TEST_F(ProgramTest, UnsavedSettingsAreToldOncePerStart)
{
    const std::string notSaved = "Deine Einstellungen konnten nicht gespeichert werden!\nIst "
                                 "Info.prefs oder der Ordner schreibgesch\xFCtzt oder die "
                                 "Festplatte voll ?\n\nDu kannst trotzdem weiterspielen.";
    settings().values = {{"Schwierigkeit", "medium"}, {"start", "first"}};
    settings().unwritable = true;
    dialogs().answers = {Answer::Yes};
    Program program = makeProgram();
    ASSERT_TRUE(program.startUp());
    EXPECT_EQ(fx.journal.only("settings.write").size(), 2u); // the name, then the first start
    EXPECT_EQ(dialogs().messages, (std::vector<fakes::FakeDialogs::Shown>{{"Achtung", notSaved}}));
    EXPECT_EQ(fx.journal.only("dialogs.").front(), "dialogs.showMessage Achtung");
    EXPECT_EQ(game.state().playerName, "tester");
    EXPECT_EQ(fx.view.builds.size(), 1u);

    events.events = {Event{EventKind::Menu, kLevels[2].menu.chooseItem}};
    EXPECT_TRUE(program.loopPass());
    EXPECT_EQ(launcher.launches, 0);
    EXPECT_EQ(dialogs().messages.size(), 2u);
    EXPECT_EQ(dialogs().messages.back().text, notSaved);

    // A name typed after No is played with as a read would give it back.
    fakes::FakeGamePorts ports;
    Game g{ports.ports()};
    ports.random.setFallback(1);
    ports.settings.values = {{"Schwierigkeit", "easy"}};
    ports.settings.unwritable = true;
    ports.dialogs.answers = {Answer::No};
    ports.dialogs.promptReplies = {" Bob\t"};
    Loose loose;
    Program typed = loose.program(g, ports);
    ASSERT_TRUE(typed.startUp());
    EXPECT_EQ(g.state().playerName, "Bob");
    EXPECT_EQ(ports.dialogs.messages.size(), 1u);
}

// The music switch asks first: Yes stores the item's own value and relaunches, No changes
// nothing and the game goes on.
TEST_F(ProgramTest, MusicSwitchAsksFirst)
{
    struct Case {
        int item;
        Answer answer;
        std::vector<std::string> restart; // what follows the question
    };
    const std::vector<Case> cases = {
        {102, Answer::No, {}},
        {101, Answer::No, {}},
        {101, Answer::Yes, {"settings.write sound=an", "launcher.launchSelf"}},
        {102, Answer::Yes, {"settings.write sound=aus", "launcher.launchSelf"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + (c.answer == Answer::Yes ? " Yes" : " No"));
        Program program = started();
        dialogs().answers = {c.answer};
        events.events = {Event{EventKind::Menu, c.item}};
        EXPECT_EQ(program.loopPass(), c.restart.empty());
        std::vector<std::string> expected = {"dialogs.askQuestion Achtung"};
        expected.insert(expected.end(), c.restart.begin(), c.restart.end());
        EXPECT_EQ(fx.journal.entries, expected);
        EXPECT_EQ(dialogs().questions.back().text, kRestartQuestion);
    }
}

// Closing the game window in the pass whose countdown step lets the last second run out: the
// wrong answer and the game over it brings still run before the program ends.
TEST_F(ProgramTest, CloseAndExpiryInOnePassEndAfterTheGameOver)
{
    Program program = started();
    testing::arrange(game).lives = 0;
    fx.clock.advance(1);
    for (int second = 1; second < 18; ++second) {
        fx.clock.advance(1000);
        ASSERT_TRUE(program.loopPass());
    }
    ASSERT_EQ(game.state().remainingSeconds, 1);
    fx.journal.entries.clear();

    fx.clock.advance(1000);
    events.events = {Event{EventKind::Close, 4}};
    EXPECT_FALSE(program.loopPass());
    EXPECT_EQ(fx.journal.entries,
        (std::vector<std::string>{"audio.loadSound 44",
            "audio.playSound 44",
            "settings.readDifficulty",
            "lastTask.readFirstLine",
            "settings.read sound",
            "view.build",
            "view.markLastTask wrong",
            "view.setTitle 2",
            "lastTask.store " + game.state().solutionText,
            "view.disableAnswers",
            "scores.submit 0 Anna",
            "dialogs.askQuestion Nochmal ?",
            "highscore.show"}));
    EXPECT_EQ(game.state().lives, -1);
}

// A single blank typed as the name is stored, refused, and ends the start; in the real file it
// reads back as no name, so the next start proposes the login name again.
TEST_F(ProgramTest, RefusedBlankNameInTheSettingsFile)
{
    testing::TempFolder dir;
    FileSettings store(dir.path());
    dialogs().answers = {Answer::No};
    dialogs().promptReplies = {" "};
    {
        store.ensureFile();
        Program program = makeProgram(events, store, launcher);
        EXPECT_FALSE(program.startUp());
    }
    ASSERT_EQ(dialogs().messages.size(), 1u);
    EXPECT_EQ(dialogs().messages[0].text, kNameMissing);
    const std::string blankName = "[Name]\r\nName =  \r\n";
    EXPECT_EQ(dir.read("Info.prefs").value_or("").substr(0, blankName.size()), blankName);
    EXPECT_TRUE(fx.view.builds.empty());

    dialogs().answers = {Answer::Yes};
    Program again = makeProgram(events, store, launcher);
    ASSERT_TRUE(again.startUp());
    ASSERT_EQ(dialogs().questions.size(), 2u);
    EXPECT_EQ(dialogs().questions[1].text,
        "Ist es ok das tester als Name f\xFCr den Highscore verwendet wird ?");
    EXPECT_EQ(store.read("Name", ""), "tester");
    EXPECT_EQ(game.state().playerName, "tester");
}

// A play folder the game may not write to: each start says so once, plays with the name the
// player agreed to, and asks for it again next time since nothing could be stored.
TEST_F(ProgramTest, ReadOnlyPlayFolderIsToldOncePerStart)
{
    testing::TempFolder dir;
    const std::string seen = testing::asOrdinaryUser([&] {
        const std::string folder = dir.file("locked");
        ::mkdir(folder.c_str(), 0555);
        FileSettings store(folder);
        std::string out;
        for (int start = 0; start < 2; ++start) {
            fakes::FakeGamePorts ports;
            Game g{ports.ports()};
            ports.random.setFallback(1);
            ports.dialogs.answers = {Answer::Yes};
            Loose loose;
            Program program = loose.program(g, ports, &store, [&store] {
                store.ensureFile();
            });
            out += program.startUp() ? "played as " + g.state().playerName : "ended";
            out += ", " + std::to_string(ports.dialogs.messages.size()) + " message, "
                + std::to_string(ports.dialogs.questions.size()) + " question; ";
        }
        return out;
    });
    EXPECT_EQ(
        seen, "played as tester, 1 message, 1 question; played as tester, 1 message, 1 question; ");
}

// What the new instance reads on start: the settings file as it stands at the launch.
class FileReadingLauncher : public Launcher
{
public:
    explicit FileReadingLauncher(std::string prefsPath)
        : prefsPath_(std::move(prefsPath))
    {
    }
    void launchSelf() override { seenAtLaunch.push_back(testing::readFile(prefsPath_)); }
    void openWebPage(const std::string &) override { }
    std::vector<std::optional<std::string>> seenAtLaunch;

private:
    std::string prefsPath_;
};

// The new instance must find the setting on disk: the write is complete before the launch,
// and happens even when the value is the one already stored.
TEST_F(ProgramTest, RestartWritesTheSettingsFileBeforeTheLaunch)
{
    testing::TempFolder dir;
    dir.write("Info.prefs",
        "[Name]\nName=Anna\n[Schwierigkeit]\nSchwierigkeit=hard\n[start]\nstart=normal\n");
    FileSettings store(dir.path());
    FileReadingLauncher launch(store.path());
    const std::string before =
        "[Name]\r\nName = Anna\r\n[Schwierigkeit]\r\nSchwierigkeit = hard\r\n"
        "[start]\r\nstart = normal\r\n";
    {
        Program program = makeProgram(events, store, launch);
        ASSERT_TRUE(program.startUp());
        events.events = {Event{EventKind::Menu, 16}};
        EXPECT_FALSE(program.loopPass());
        ASSERT_EQ(launch.seenAtLaunch.size(), 1u);
        EXPECT_EQ(launch.seenAtLaunch[0], before);
    }
    {
        Program program = makeProgram(events, store, launch);
        ASSERT_TRUE(program.startUp());
        dialogs().answers = {Answer::Yes};
        events.events = {Event{EventKind::Menu, 102}};
        EXPECT_FALSE(program.loopPass());
        ASSERT_EQ(launch.seenAtLaunch.size(), 2u);
        EXPECT_EQ(launch.seenAtLaunch[1], before + "[sound]\r\nsound = aus\r\n");
    }
}

} // namespace
} // namespace talo
