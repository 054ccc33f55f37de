#pragma once
// Lets a test put a game into a state that would take many answers to reach by playing.

#include "core/game.h"

namespace talo
{

struct GameStateAccess {
    static GameState &of(Game &game) { return game.state_; }
};

namespace testing
{

inline GameState &arrange(Game &game)
{
    return GameStateAccess::of(game);
}

} // namespace testing
} // namespace talo
