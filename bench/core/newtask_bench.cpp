// New-task generation per level, with the real random source and ports that do nothing.

#include "core/game.h"
#include "core/system_ports.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace talo
{
namespace
{

struct SilentView final : GameView {
    // Letting the pointer escape keeps the compiler from discarding the content the game put
    // together for the window.
    void build(const GameWindowContent &content) override { benchmark::DoNotOptimize(&content); }
    void setTitle(std::int32_t) override { }
    void markLastTask(Verdict) override { }
    void showCountdown(std::int32_t) override { }
    void disableAnswers() override { }
};
struct SilentDialogs final : Dialogs {
    Answer askQuestion(const std::string &, const std::string &) override { return Answer::No; }
    void showMessage(const std::string &, const std::string &) override { }
    std::string promptText(const std::string &, const std::string &, const std::string &) override
    {
        return {};
    }
    void showInformation(const std::string &, const std::string &) override { }
};
// Hands back the caller's default for any key, so the game runs on its own defaults and no file is
// read.
struct FixedSettings final : Settings {
    std::string read(const std::string &, const std::string &defaultValue) override
    {
        return defaultValue;
    }
    bool write(const std::string &, const std::string &) override { return true; }
    // Returns the level it is given, so the key passed to game.start() is not replaced from here.
    std::string readDifficulty(const std::string &current) override { return current; }
};
struct EmptyLastTask final : LastTaskFile {
    void clear() override { }
    void store(const std::string &) override { }
    std::string readFirstLine() override { return {}; }
};
struct SilentScores final : ScoreService {
    Submission submit(std::int32_t, const std::string &) override { return Submission::Accepted; }
};
struct SilentHighscore final : HighscoreView {
    void show() override { }
    void close() override { }
};
struct SilentAudio final : Audio {
    void loadMusic(int, const std::string &) override { }
    void playMusic(int) override { }
    void loadSound(int, std::span<const unsigned char>) override { }
    void playSound(int) override { }
};
struct SilentAlert final : Alert {
    void beep(AlertKind) override { }
};

// One game serves all iterations of a run: setup and start() lie outside the timed loop, and each
// newTask() continues from the state the previous one left. With ports that do nothing, the time
// is that of the game's own logic, random source and clock.
void newTask(benchmark::State &state, const char *key)
{
    SilentView view;
    SilentDialogs dialogs;
    FixedSettings settings;
    EmptyLastTask lastTask;
    SilentScores scores;
    SilentHighscore highscore;
    SilentAudio audio;
    SilentAlert alert;
    SteadyClock clock;
    ClockSeededRandom random(clock);
    Game game(
        {view, dialogs, settings, lastTask, scores, highscore, audio, alert, clock, random, {}});
    game.start(key, "bench");
    for (auto _ : state) {
        game.newTask();
        // Nothing here reads the slots; marking them as used keeps the work that fills them.
        benchmark::DoNotOptimize(game.state().slots);
    }
}

// Each line registers newTask under its own name and passes the string to start() as the level
// key, so the spelling of the string matters, not that of the name.
BENCHMARK_CAPTURE(newTask, easy, "easy");
BENCHMARK_CAPTURE(newTask, medium, "medium");
BENCHMARK_CAPTURE(newTask, hard, "hard");
BENCHMARK_CAPTURE(newTask, insame, "insame");

} // namespace
} // namespace talo
