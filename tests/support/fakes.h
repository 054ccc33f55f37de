/*
 * Stands in for the game's surroundings, so a test can script what the game gets and check what it
 * does. A test first fills the inputs, such as queued answers, setting values or scripted draws,
 * and then runs the game. The overrides record the call, in public containers, counters or the
 * journal, and return the scripted value or a default. Most fakes write to the journal through
 * Recorder; the clock, the random source and the event wait do not, so their calls cannot be
 * placed among its entries. FakeGamePorts ties the game's fakes to one journal.
 */
#pragma once
// Recording fakes for every port of the core. A shared Journal keeps the order of the calls
// across ports; each fake also keeps what it was given, for plain checks.

#include "core/game.h"
#include "core/ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace talo::fakes
{

// Entries are only appended here. They read "port.method", mostly followed by arguments, which is
// what makes selecting by prefix useful.
struct Journal {
    std::vector<std::string> entries;

    void add(std::string entry) { entries.push_back(std::move(entry)); }
    // The entries that start with prefix, in order.
    std::vector<std::string> only(const std::string &prefix) const
    {
        // The match is plain text: "dialogs." picks the calls of one port, but "audio.playMusic 1"
        // also picks "audio.playMusic 10". An empty prefix returns all entries.
        std::vector<std::string> out;
        for (const std::string &e : entries) {
            if (e.starts_with(prefix))
                out.push_back(e);
        }
        return out;
    }
};

// Base that gives a fake its optional journal. The fakes inherit it privately, so a test sees
// neither note() nor the pointer through them.
class Recorder
{
public:
    // Without a journal a fake still works alone: note() then drops the entry, and only the fake's
    // own fields keep a record.
    explicit Recorder(Journal *journal = nullptr)
        : journal_(journal)
    {
    }

protected:
    void note(std::string entry)
    {
        if (journal_)
            journal_->add(std::move(entry));
    }

private:
    // Not owned; when set, the journal must outlive the fake.
    Journal *journal_;
};

// Any verdict other than Right reads "wrong".
inline const char *verdictName(Verdict v)
{
    return v == Verdict::Right ? "right" : "wrong";
}

class FakeGameView final : public GameView, Recorder
{
public:
    using Recorder::Recorder;

    std::vector<GameWindowContent> builds;
    std::vector<Verdict> marks;
    std::vector<std::int32_t> countdowns; // seconds, as shown

    void build(const GameWindowContent &content) override
    {
        builds.push_back(content);
        note("view.build");
    }
    // Only the journal keeps the title's number, so a view built without a journal leaves no trace
    // of this call. The same holds for disableAnswers().
    void setTitle(std::int32_t taskNumber) override
    {
        note("view.setTitle " + std::to_string(taskNumber));
    }
    void markLastTask(Verdict verdict) override
    {
        marks.push_back(verdict);
        note(std::string("view.markLastTask ") + verdictName(verdict));
    }
    void showCountdown(std::int32_t seconds) override
    {
        countdowns.push_back(seconds);
        note("view.showCountdown " + std::to_string(seconds));
    }
    void disableAnswers() override { note("view.disableAnswers"); }
};

class FakeDialogs final : public Dialogs, Recorder
{
public:
    using Recorder::Recorder;

    // The defaulted comparison lets a test compare a whole list of dialogs with the expected one.
    struct Shown {
        std::string title;
        std::string text;
        bool operator==(const Shown &) const = default;
    };

    std::deque<Answer> answers; // answered in order; then defaultAnswer
    Answer defaultAnswer = Answer::No;
    std::deque<std::string> promptReplies; // then the empty text, as on Escape
    std::vector<Shown> questions;
    std::vector<Shown> messages;
    std::vector<Shown> prompts; // title and message
    std::vector<Shown> informations;

    Answer askQuestion(const std::string &title, const std::string &text) override
    {
        questions.push_back({title, text});
        // The journal gets the title alone; the text has to be checked in the list.
        note("dialogs.askQuestion " + title);
        // With one queued answer, the first question gets it and the second gets defaultAnswer.
        if (answers.empty())
            return defaultAnswer;
        // Copied before the pop, which destroys the element that front() refers to.
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void showMessage(const std::string &title, const std::string &text) override
    {
        messages.push_back({title, text});
        note("dialogs.showMessage " + title);
    }
    // The default text is recorded nowhere, so a test cannot check here what the prompt was
    // prefilled with.
    std::string promptText(const std::string &title,
        const std::string &message,
        const std::string & /*defaultText*/) override
    {
        prompts.push_back({title, message});
        note("dialogs.promptText " + title);
        if (promptReplies.empty())
            return {};
        std::string reply = promptReplies.front();
        promptReplies.pop_front();
        return reply;
    }
    void showInformation(const std::string &title, const std::string &text) override
    {
        informations.push_back({title, text});
        note("dialogs.showInformation " + title);
    }
};

// One map backs both kinds of read and the writes, so a written value is seen by later reads. The
// two failure flags are independent: with only `unreadable` set, writes still change the map.
class FakeSettings final : public Settings, Recorder
{
public:
    using Recorder::Recorder;

    std::map<std::string, std::string> values;
    bool unreadable = false; // the file cannot be opened: every read gives its default
    bool unwritable = false; // every write fails and changes nothing
    std::vector<std::string> difficultyDefaults; // the `current` of each readDifficulty

    std::string read(const std::string &key, const std::string &defaultValue) override
    {
        note("settings.read " + key);
        const auto it = values.find(key);
        return unreadable || it == values.end() ? defaultValue : it->second;
    }
    bool write(const std::string &key, const std::string &value) override
    {
        // Noted before the flag is looked at, so a failed write appears in the journal too. Check
        // `values` to learn whether it was stored.
        note("settings.write " + key + "=" + value);
        if (!unwritable)
            values[key] = value;
        return !unwritable;
    }
    std::string readDifficulty(const std::string &current) override
    {
        difficultyDefaults.push_back(current);
        note("settings.readDifficulty");
        // The same key in the same map as for read() and write(): after a write of "hard" to it,
        // this returns "hard" whatever `current` is.
        const auto it = values.find("Schwierigkeit");
        return unreadable || it == values.end() ? current : it->second;
    }
};

class FakeLastTaskFile final : public LastTaskFile, Recorder
{
public:
    using Recorder::Recorder;

    std::optional<std::string> content; // nothing: no file
    int clears = 0;

    void clear() override
    {
        ++clears;
        // Leaves no file rather than an empty one, though readFirstLine() returns the empty text
        // for both.
        content.reset();
        note("lastTask.clear");
    }
    void store(const std::string &solutionText) override
    {
        content = solutionText;
        note("lastTask.store " + solutionText);
    }
    std::string readFirstLine() override
    {
        note("lastTask.readFirstLine");
        if (!content)
            return {};
        // "3 + 4 = 7\nrest" gives "3 + 4 = 7". Without a line break find() returns npos, and
        // substr() then takes the whole text.
        return content->substr(0, content->find('\n'));
    }
};

class FakeScoreService final : public ScoreService, Recorder
{
public:
    using Recorder::Recorder;

    // Returned by each submit() until the test changes it; submissions are recorded whatever the
    // outcome.
    Submission outcome = Submission::Accepted;
    std::vector<std::pair<std::int32_t, std::string>> submissions;

    Submission submit(std::int32_t points, const std::string &playerName) override
    {
        submissions.emplace_back(points, playerName);
        note("scores.submit " + std::to_string(points) + " " + playerName);
        return outcome;
    }
};

class FakeHighscoreView final : public HighscoreView, Recorder
{
public:
    using Recorder::Recorder;

    int shows = 0;

    void show() override
    {
        ++shows;
        note("highscore.show");
    }
    void close() override { note("highscore.close"); }
};

// Plays are accepted without a matching load. To check that a load came first, compare the
// journal's entries.
class FakeAudio final : public Audio, Recorder
{
public:
    using Recorder::Recorder;

    std::vector<std::pair<int, std::string>> musicLoads;
    std::vector<int> musicPlays;
    std::vector<std::pair<int, std::vector<unsigned char>>> soundLoads;
    std::vector<int> soundPlays;

    void loadMusic(int player, const std::string &path) override
    {
        musicLoads.emplace_back(player, path);
        note("audio.loadMusic " + std::to_string(player) + " " + path);
    }
    void playMusic(int player) override
    {
        musicPlays.push_back(player);
        note("audio.playMusic " + std::to_string(player));
    }
    void loadSound(int number, std::span<const unsigned char> waveFile) override
    {
        // A span does not own its bytes, so they are copied to stay valid for checks after the
        // call.
        soundLoads.emplace_back(
            number, std::vector<unsigned char>(waveFile.begin(), waveFile.end()));
        note("audio.loadSound " + std::to_string(number));
    }
    void playSound(int number) override
    {
        soundPlays.push_back(number);
        note("audio.playSound " + std::to_string(number));
    }
};

class FakeAlert final : public Alert, Recorder
{
public:
    using Recorder::Recorder;

    std::vector<AlertKind> beeps;

    void beep(AlertKind kind) override
    {
        beeps.push_back(kind);
        // Any kind other than Question is noted as "information".
        note(kind == AlertKind::Question ? "alert.beep question" : "alert.beep information");
    }
};

// A clock the test sets; it wraps like the real tick count.
class FakeClock final : public Clock
{
public:
    std::uint32_t now = 0;
    int reads = 0;

    // Unsigned addition wraps modulo 2^32: from 4294967290, advancing by 10 gives 4.
    void advance(std::uint32_t ms) { now += ms; }
    std::uint32_t nowMs() override
    {
        // Reading does not move the time. Code that loops until a deadline needs the test to
        // advance the clock, for example from FakeEventWait::onWait.
        ++reads;
        return now;
    }
};

// Hands out scripted values and fails the test when a draw asks for another upper end than
// the script expects, so the order of the draws is checked draw by draw.
class ScriptedRandom final : public Random
{
public:
    std::vector<std::int32_t> bounds; // every upper end asked for, in order

    // Returns the object so that a script can be chained in the order of the draws.
    ScriptedRandom &expect(std::int32_t bound, std::int32_t value)
    {
        script_.emplace_back(bound, value);
        return *this;
    }
    // Draws beyond the script return min(value, n) instead of failing.
    void setFallback(std::int32_t value) { fallback_ = value; }
    // Nothing here fails on leftover values; a test that wants the whole script used must check
    // that this is 0.
    std::size_t unused() const { return script_.size() - next_; }

    std::int32_t draw(std::int32_t n) override
    {
        bounds.push_back(n);
        if (next_ < script_.size()) {
            // Advanced before the checks, so the message counts draws from 1 and a mismatch does
            // not hold up the rest of the script.
            const auto [bound, value] = script_[next_++];
            if (bound != n)
                ADD_FAILURE() << "draw " << next_ << " asked for R(" << n
                              << ") where the script expects R(" << bound << ")";
            // Both ends are allowed: a bound of 5 takes 0 to 5. ADD_FAILURE does not stop the
            // test, so the scripted value is still returned after either complaint.
            if (value < 0 || value > bound)
                ADD_FAILURE() << "scripted value " << value << " lies outside R(" << bound << ")";
            return value;
        }
        // Capped at the upper end only: a fallback of 7 gives 3 for a draw up to 3, while a
        // negative one passes unchanged.
        if (fallback_)
            return std::min(*fallback_, n);
        ADD_FAILURE() << "unscripted draw R(" << n << ") after " << script_.size() << " draws";
        return 0;
    }

private:
    // Pairs of expected upper end and value. Used pairs stay in place, and next_ marks the first
    // one not yet drawn.
    std::vector<std::pair<std::int32_t, std::int32_t>> script_;
    std::size_t next_ = 0;
    std::optional<std::int32_t> fallback_;
};

// Never sleeps: the time-out is only recorded, and the answer comes at once.
class FakeEventWait final : public EventWait
{
public:
    // An empty optional in the queue plays one wait that runs out, with further events after it.
    std::deque<std::optional<Event>> events; // then nothing on every wait
    std::vector<int> timeouts;
    std::function<void()> onWait; // runs at the start of every wait, e.g. to move a clock
    // Stamps an event that carries no task with the one it tells, as the real queue would
    // for a click made on the task on screen when it is taken.
    std::function<std::uint64_t()> stamp;

    std::optional<Event> wait(int timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        // Runs before the queue is checked, so it can also add the event that this same wait
        // returns.
        if (onWait)
            onWait();
        if (events.empty())
            return std::nullopt;
        std::optional<Event> e = events.front();
        events.pop_front();
        // A task number set by the test is kept: if stamp() tells 7, an event with onTask 0 leaves
        // with 7 and one with 3 keeps 3.
        if (e && e->onTask == 0 && stamp)
            e->onTask = stamp();
        return e;
    }
};

class FakeInfoWindows final : public InfoWindows, Recorder
{
public:
    using Recorder::Recorder;

    void open(int window) override { note("info.open " + std::to_string(window)); }
    void close(int window) override { note("info.close " + std::to_string(window)); }
};

class FakeLauncher final : public Launcher, Recorder
{
public:
    using Recorder::Recorder;

    int launches = 0;

    void launchSelf() override
    {
        ++launches;
        note("launcher.launchSelf");
    }
    void openWebPage(const std::string &path) override { note("launcher.openWebPage " + path); }
};

// Every port the game needs, all writing to one journal.
struct FakeGamePorts {
    // Declared first, so it is built before the fakes that hold its address and destroyed after
    // them.
    Journal journal;
    FakeGameView view{&journal};
    FakeDialogs dialogs{&journal};
    FakeSettings settings{&journal};
    FakeLastTaskFile lastTask{&journal};
    FakeScoreService scores{&journal};
    FakeHighscoreView highscore{&journal};
    FakeAudio audio{&journal};
    FakeAlert alert{&journal};
    FakeClock clock;
    ScriptedRandom random;
    std::vector<unsigned char> expirySound{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

    FakeGamePorts() = default;
    // A copy's fakes would still point to the journal of the original, so copying is ruled out.
    FakeGamePorts(const FakeGamePorts &) = delete;
    FakeGamePorts &operator=(const FakeGamePorts &) = delete;

    GamePorts ports() { return ports(random); }
    // The same fakes around another random source, e.g. a real one.
    GamePorts ports(Random &source)
    {
        // The values are matched by position, so their order must follow GamePorts. With another
        // source, `random` sees no draws, and its bounds and unused() tell nothing about the game.
        return {view,
            dialogs,
            settings,
            lastTask,
            scores,
            highscore,
            audio,
            alert,
            clock,
            source,
            expirySound};
    }
};

} // namespace talo::fakes
