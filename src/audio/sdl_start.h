#pragma once
// Starting SDL's audio, shared by the chime and the music modules.

#include <SDL.h>

namespace talo::audio
{

inline bool startSdlAudio()
{
    // SDL would otherwise turn SIGTERM and SIGINT into quit events nobody reads, and the
    // game could no longer be ended by a signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

} // namespace talo::audio
