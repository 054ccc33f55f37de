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

// Starts SDL's audio once and opens the device with `openDevice`, which sees `outputOpen` set.
// SDL's audio stops again when no device opens.
template <class OpenDevice>
bool openSdlOutput(bool &outputOpen, OpenDevice openDevice)
{
    if (outputOpen)
        return true;
    if (!startSdlAudio())
        return false;
    outputOpen = true;
    if (!openDevice()) {
        outputOpen = false;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

} // namespace talo::audio
