// The player's settings file: velm.conf in $XDG_CONFIG_HOME/velm/ (else ~/.config/velm/), a
// small text of `key = value` lines with `#` comments. Keys:
//   zoom = 1..4            device pixels per point on a plain display
//   host-keys = on|off     the host's own keys (zoom, screenshot, full screen)
//   fullscreen = on|off    start in full screen
//   audio = on|off         sound effects and music
//   soundfont = FILE       the soundfont for music ("~/" is the home folder)
// Options on the command line win over the file. A line that cannot be read is one warning
// naming the file and the line; it never stops the host from starting.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace velm {

struct HostOptions;

// Each setting that was given; the others keep the host's defaults.
struct PlayerSettings {
    std::optional<int> zoom;
    std::optional<bool> hostKeys;
    std::optional<bool> fullScreen;
    std::optional<bool> audio;
    std::optional<std::string> soundfont;
};

// Reads the text of a settings file called `fileName` (for the warnings), with `home` for "~/".
// Every bad line adds one warning "FILE:LINE: what is wrong"; the rest of the file still counts.
PlayerSettings ParseSettings(const std::string& text, const std::string& fileName, const std::string& home,
                             std::vector<std::string>& warnings);

// $XDG_CONFIG_HOME/velm/velm.conf, else $HOME/.config/velm/velm.conf ("" without either).
std::string SettingsFilePath();
// The settings of the file at `path`; a missing file gives none and no warning.
PlayerSettings LoadSettingsFile(const std::string& path, std::vector<std::string>& warnings);

// `over`'s settings where it has them, else `base`'s.
PlayerSettings MergeSettings(const PlayerSettings& base, const PlayerSettings& over);
// Copies the settings that were given into the host's options.
void ApplySettings(const PlayerSettings& settings, HostOptions& options);

}  // namespace velm
