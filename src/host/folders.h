// The three folders and the game name (BundlePath, ResourceFolder, SaveFolder, GameName), found
// once at launch from the game path the user gave: a plain folder or a NAME.app bundle.
#pragma once
#include <string>

namespace velm {

struct Folders {
    std::string bundlePath;      // no trailing "/"
    std::string resourceFolder;  // trailing "/"
    std::string saveFolder;      // trailing "/"
    std::string gameName;
};

// Where the per-user data folders live: $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataFolder();

// Fills the folders for the game at `gamePath`. `saveDirOverride`, when not empty, replaces the
// per-user save folder. Nothing is created on disk.
Folders InitFolders(const std::string& gamePath, const std::string& saveDirOverride);

// The TAMGameName string of a property list file (XML or binary), or "" when it is missing or
// the file cannot be read.
std::string ReadGameNameFromPlist(const std::string& plistPath);

}  // namespace velm
