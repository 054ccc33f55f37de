// The entry points of a loadable audio module: the sound module on plain SDL2, or, built
// with TALO_MUSIC_MODULE, the music module on SDL2_mixer.
#include "audio/audio_device.h"
#if defined(TALO_MUSIC_MODULE)
#include "audio/sdl_audio.h"
using ModuleDevice = talo::audio::SdlAudio;
#else
#include "audio/chime_audio.h"
using ModuleDevice = talo::audio::ChimeAudio;
#endif

extern "C" {

__attribute__((visibility("default"))) extern const int talo_audio_module_abi;
const int talo_audio_module_abi = talo::audio::kModuleAbi;

__attribute__((visibility("default"))) talo::audio::AudioDevice *talo_audio_module_create()
{
    return new ModuleDevice;
}
}
