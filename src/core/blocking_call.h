#pragma once
// How the game waits for a call that blocks (a request to the highscore server). The game's
// own runner keeps the windows painted and answering meanwhile, without running any game
// event; tests and tools run the call in place.

#include <functional>

namespace talo
{

class BlockingCallRunner
{
public:
    virtual ~BlockingCallRunner() = default;
    // Returns once `call` has finished; an exception from it comes out here.
    virtual void run(const std::function<void()> &call) = 0;
};

class DirectCallRunner final : public BlockingCallRunner
{
public:
    void run(const std::function<void()> &call) override { call(); }
};

} // namespace talo
