/*
 * Runs an arithmetic quiz: it draws a task with fifteen answer slots, judges clicks and expired
 * countdowns, and keeps points, lives and operand growth in one shared state. Right and wrong
 * answers both pass through newTask, which replaces the task, has the window rebuilt and restarts
 * the clock; the caller then marks the verdict and stores the new solution. A wrong answer that
 * takes the lives below zero submits the score and either starts over or leaves the game finished.
 * Time passes only through countdownStep, so it has to be polled.
 */
#include "core/game.h"

#include "core/cp1252.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace talo
{
using namespace cp1252::literals;

namespace
{

constexpr std::uint32_t kSecondMs = 1000;

// Points and task numbers stop at the top instead of wrapping into negative numbers.
std::int32_t saturatingAdd(std::int32_t value, std::int32_t add)
{
    // Summed in 64 bits so the clamp sees the true value: 2147483640 + 20 gives 2147483647.
    const std::int64_t sum = std::int64_t{value} + add;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::string gameOverText(Submission outcome)
{
    // A score that did not arrive must never be reported as entered.
    std::string text;
    switch (outcome) {
    case Submission::Accepted:
        text = "Super dein Highscore wurde erfolgreich eingetragen";
        break;
    case Submission::NotAccepted:
        text = "Schade dein Highscore konnte nicht eingetragen werden";
        break;
    case Submission::Kept:
        text = "Schade dein Highscore konnte noch nicht eingetragen werden, er wird nachgetragen";
        break;
    }
    // The "ö" needs the literal to become a Windows-1252 byte; the outcome texts above are plain
    // ASCII.
    return text + "\nMöchtest du nochmal spielen ?"_cp1252;
}

Game::Game(GamePorts ports)
    : ports_(ports)
{
}

// Tick 0 is a valid due time because the count wraps, so "not running" needs the empty optional.
std::optional<std::uint32_t> Game::countdownDue() const
{
    if (!state_.countdownRunning)
        return std::nullopt;
    return state_.nextTickMs;
}

void Game::start(std::string difficultyKey, std::string playerName)
{
    // Must come before applyProfile, which looks the profile up by this key.
    state_.difficultyKey = std::move(difficultyKey);
    applyProfile();
    state_.points = 0;
    state_.taskNumber = 1;
    state_.playerName = std::move(playerName);
}

void Game::applyProfile()
{
    const Profile &p = playedProfile(state_.difficultyKey);
    state_.lives = p.lives;
    state_.countdownSeconds = p.countdownSeconds;
}

void Game::startNewGame()
{
    state_.finished = false;
    state_.points = 0;
    applyProfile();
    state_.taskNumber = 1;
    ports_.lastTask.clear();
    newTask();
}

void Game::newTask()
{
    // Taken before the new task overwrites it; the window gets it as the solution the coming
    // verdict is about.
    std::string answered = std::move(state_.solutionText);
    // Read again for each task, so a changed setting affects operands and scoring at once, while
    // lives and countdown length stay until applyProfile runs.
    state_.difficultyKey = ports_.settings.readDifficulty(state_.difficultyKey);
    const Profile &p = playedProfile(state_.difficultyKey);
    // A base grown on a level with a higher limit must not overflow this level's products.
    const std::int32_t base = std::clamp(state_.operandBase, 0, p.operandBaseLimit);
    // Draws include their upper bound. The tightest product is on "hard": (46000 + 100) squared is
    // 2125210000, which leaves room below 2147483647 for the slot offsets.
    Random &random = ports_.random;

    std::int32_t a = random.draw(base + p.plusMinusSpan);
    std::int32_t b = random.draw(base + p.plusMinusSpan);
    const std::int32_t op = random.draw(p.operatorChoices - 1);
    char sign = '+';
    std::int32_t result = 0;
    switch (op) {
    case 0:
        result = a + b;
        break;
    case 1:
        sign = '-';
        result = a - b;
        break;
    case 2:
        sign = '*';
        if (p.timesDrawsFresh) {
            a = random.draw(base + p.timesSpanA);
            b = random.draw(base + p.timesSpanB);
        }
        result = a * b;
        break;
    default:
        sign = '/';
        a = random.draw(base + p.dividendSpan);
        // The divisor's range starts at 0; draw again rather than divide by it.
        do {
            // A profile that offers division needs a positive divisorSpan, since with base 0 and
            // span 0 this loop would never end.
            b = random.draw(base + p.divisorSpan);
        } while (b == 0);
        // Integer division drops the remainder, so 17/5 expects 3.
        result = a / b;
        break;
    }
    state_.correctResult = result;
    const std::string as = std::to_string(a);
    const std::string bs = std::to_string(b);
    state_.solutionText = as + ' ' + sign + ' ' + bs + " = " + std::to_string(result);
    const std::string taskText = as + sign + bs;

    for (int i = 0; i < kSlotCount; ++i) {
        std::int32_t span = kOffsetSpans[i];
        if (i == kDrawnSpanSlot)
            span = drawnSpan(random.draw(kDrawnSpanSteps));
        state_.slotOffsets[i] = random.draw(span);
        state_.slots[i] = result + state_.slotOffsets[i];
    }

    // Each visit compares with what the other slots hold right now, raises included.
    Slots &slots = state_.slots;
    // Three slots holding 7, 7, 7 become 8, 8, 7 in the first pass and 9, 8, 7 in the second.
    for (int pass = 0; pass < kDedupPasses; ++pass) {
        for (int i = 0; i < kSlotCount; ++i) {
            for (int j = 0; j < kSlotCount; ++j) {
                if (j != i && slots[j] == slots[i]) {
                    ++slots[i];
                    break;
                }
            }
        }
    }

    const bool onlyInSlot0 =
        slots[0] == result && std::find(slots.begin() + 1, slots.end(), result) == slots.end();
    // Offsets may be 0, so another slot can already hold the result and keep it; judgeClick
    // compares values, so each such slot counts as right.
    if (!onlyInSlot0)
        slots[std::clamp(random.draw(kSlotCount - 1), 0, kSlotCount - 1)] = result;

    ++state_.taskSerial;
    buildWindow(taskText, std::move(answered));
    // Started after the build, so the time spent building the window is not taken from the player.
    startCountdown();
}

void Game::buildWindow(const std::string &taskText, std::string answeredSolution)
{
    GameWindowContent content;
    content.taskNumber = state_.taskNumber;
    content.taskText = taskText;
    content.slots = state_.slots;
    content.points = state_.points;
    content.lives = state_.lives;
    content.countdownSeconds = state_.countdownSeconds;
    content.difficultyKey = state_.difficultyKey;
    content.lastTaskText = ports_.lastTask.readFirstLine();
    content.soundSetting = ports_.settings.read(setting::kSound, setting::kSoundOn);
    content.answeredSolution = std::move(answeredSolution);
    ports_.view.build(content);
}

void Game::startCountdown()
{
    state_.nextTickMs = ports_.clock.nowMs() + kSecondMs;
    state_.remainingSeconds = state_.countdownSeconds;
    state_.countdownRunning = true;
}

void Game::judgeClick(int slot)
{
    if (state_.finished || slot < 0 || slot >= kSlotCount)
        return;
    // Has to be decided before newTask replaces both the slots and the result.
    if (state_.slots[slot] != state_.correctResult) {
        takeWrongRoad();
        return;
    }
    // The new window still shows the points as they stood before this answer.
    newTask();
    scoreRightAnswer();
    ports_.view.markLastTask(Verdict::Right);
    ports_.view.setTitle(state_.taskNumber);
    // Stored only now because the build reads this file for its last-task text; storing earlier
    // would show the new task's solution.
    ports_.lastTask.store(state_.solutionText);
}

void Game::scoreRightAnswer()
{
    const Profile &p = playedProfile(state_.difficultyKey);
    if (state_.operandBase < p.operandBaseLimit)
        state_.operandBase = std::min(state_.operandBase + p.baseGrowth, p.operandBaseLimit);
    state_.points = saturatingAdd(state_.points, p.pointsPerRightAnswer);
    // Steps add up, each testing the total already raised: on "easy", 195 + 5 = 200 passes 100 and
    // becomes 210, which passes 200 and becomes 220.
    for (const BonusStep &step : p.bonusLadder) {
        if (state_.points > step.threshold)
            state_.points = saturatingAdd(state_.points, step.bonus);
    }
    state_.taskNumber = saturatingAdd(state_.taskNumber, 1);
}

void Game::takeWrongRoad()
{
    // Lives and task number change before newTask, so the rebuilt window shows them updated,
    // unlike after a right answer.
    state_.lives = saturatingAdd(state_.lives, -1);
    state_.taskNumber = saturatingAdd(state_.taskNumber, 1);
    newTask();
    ports_.view.markLastTask(Verdict::Wrong);
    ports_.view.setTitle(state_.taskNumber);
    ports_.lastTask.store(state_.solutionText);
    // Zero lives still plays on: starting with 4, the fifth mistake ends the game.
    if (state_.lives < 0)
        gameOver();
}

void Game::gameOver()
{
    // The new task is on screen, but this game is over: no click counts while the score goes
    // out and the question waits.
    ports_.view.disableAnswers();
    // The score is submitted while the arguments are evaluated, so the question appears only once
    // the outcome is known.
    const Answer answer = ports_.dialogs.askQuestion(
        "Nochmal ?", gameOverText(ports_.scores.submit(state_.points, state_.playerName)));
    if (answer == Answer::Yes) {
        startNewGame();
        return;
    }
    // Reached for No and also for a failed dialog.
    state_.finished = true;
    state_.countdownRunning = false;
    ports_.highscore.show();
}

void Game::countdownStep()
{
    if (!state_.countdownRunning)
        return;
    // The tick count wraps at 2^32; the signed distance stays right across the wrap.
    const auto ahead = static_cast<std::int32_t>(ports_.clock.nowMs() - state_.nextTickMs);
    // A second counts only once the clock is past the due time. With a due time of 0xFFFFFFF0 and
    // a clock of 0x10, the distance is 32.
    if (ahead <= 0)
        return;
    // Counted from the due time, not the clock, so a held loop catches up second by second.
    state_.nextTickMs += kSecondMs;
    // From 20 seconds, nineteen steps show 19 down to 1 and the twentieth expires.
    if (state_.remainingSeconds <= kLastShownSecond) {
        ports_.audio.loadSound(kExpirySoundNumber, ports_.expirySound);
        ports_.audio.playSound(kExpirySoundNumber);
        // Cleared before takeWrongRoad, whose newTask starts the next countdown; clearing it
        // afterwards would stop that one.
        state_.countdownRunning = false;
        state_.remainingSeconds = 0;
        takeWrongRoad();
        return;
    }
    --state_.remainingSeconds;
    ports_.view.showCountdown(state_.remainingSeconds);
    if (state_.remainingSeconds <= 3)
        ports_.alert.beep(AlertKind::Information);
}

} // namespace talo
