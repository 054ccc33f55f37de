#pragma once
// The per-user play folder of a game started from the desktop menu: the game keeps its files
// in its working folder, so a menu start must not leave them in the home folder.

#include <functional>
#include <string>
#include <string_view>

namespace talo::store
{

using EnvLookup = std::function<const char *(const char *name)>;

// ${XDG_DATA_HOME:-$HOME/.local/share}/talo-zezez; a relative XDG_DATA_HOME is ignored as
// the base directory rules ask. Empty when no absolute base is known.
std::string userPlayFolder(const EnvLookup &env);

// The installed music folder: `fromBinDir` (the install layout's way from the folder of the
// executable to the music) joined to the folder of `executable`, made canonical. Empty when
// that folder does not exist, as for a game run from its build tree.
std::string installedMusicFolder(const std::string &executable, std::string_view fromBinDir);

// Creates `folder` (and missing parents, private to the user) on first use, links its
// `sounds` to `music` unless a `sounds` of the player's own is there, and makes it the
// working folder. False with a reason when the folder cannot be made or entered; a missing
// link only costs the music.
bool enterPlayFolder(const std::string &folder, const std::string &music, std::string &error);

} // namespace talo::store
