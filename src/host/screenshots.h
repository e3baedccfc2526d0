// The player's screenshots: the visible part of the screen bitmap (the top-left part as large
// as the view, in points) written as a numbered PNG into the user's pictures folder, without a
// prompt, with one log line naming the file.
#pragma once
#include <string>

namespace velm {

struct Host;

// The pictures folder named by XDG_PICTURES_DIR in the text of a user-dirs.dirs file
// ("$HOME/..." or an absolute path, in double quotes), else `home` + "/Pictures". No trailing "/".
std::string PicturesFolderFrom(const std::string& userDirsText, const std::string& home);
// The same for this user: $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs).
std::string PicturesFolder();

// The file name of screenshot `number` of the game: "GAME-0001.png", the game's name with
// characters that cannot stand in a file name ("/", control characters, leading dots) left out.
std::string ScreenshotName(const std::string& gameName, unsigned number);

// Writes the visible part of the screen bitmap to the next unused number in `folder` (made when
// missing); returns the path, "" with the reason logged when it cannot be written.
std::string SaveScreenshotInto(Host& host, const std::string& folder);
// SaveScreenshotInto(PicturesFolder()).
std::string SaveScreenshotToPictures(Host& host);

}  // namespace velm
