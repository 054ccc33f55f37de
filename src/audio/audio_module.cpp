// The entry points of the loadable audio module.
#include "audio/audio_device.h"
#include "audio/sdl_audio.h"

extern "C" {

__attribute__((visibility("default"))) extern const int talo_audio_module_abi;
const int talo_audio_module_abi = talo::audio::kModuleAbi;

__attribute__((visibility("default"))) talo::audio::AudioDevice *talo_audio_module_create()
{
    return new talo::audio::SdlAudio;
}
}
