// The host keys' table lookup and their actions (see host_keys.h).
#include "host/host_keys.h"

#include "host/host.h"
#include "host/screenshots.h"
#include "host/window.h"
#include "host/zoom.h"

namespace velm {

HostAction HostActionFor(KeyPosition key, uint32_t modifiers) {
    uint32_t held = modifiers & (kModCommand | kModOption);
    for (const HostKey& k : kHostKeys)
        if (k.key == key && k.modifiers == held) return k.action;
    return HostAction::None;
}

std::string HostKeysHelp() {
    std::string text = "host keys (never passed to the game; --no-host-keys turns them off):\n";
    for (const HostKey& k : kHostKeys) {
        std::string keys = k.keys;
        text += "  " + keys + std::string(keys.size() < 18 ? 18 - keys.size() : 1, ' ') + k.what + "\n";
    }
    return text;
}

void RunHostAction(Host& host, HostAction action) {
    switch (action) {
    case HostAction::None: return;
    case HostAction::ZoomIn:
    case HostAction::ZoomOut: {
        int zoom = host.shell.zoom + (action == HostAction::ZoomIn ? 1 : -1);
        if (zoom < kMinZoom || zoom > kMaxZoom) return;
        // In full screen the view's size in points would change under the game.
        if (host.shell.isFullScreen || host.shell.fullScreenPhase) return;
        host.shell.zoom = zoom;
        // The host's own change of the window: its size in points stays, so nothing is reported.
        const Frame before = host.platform.GetViewFrame();
        bool setting = host.shell.settingFrame;
        host.shell.settingFrame = true;
        host.platform.SetZoom(zoom);
        host.platform.PumpWindowEvents(host);
        host.shell.settingFrame = setting;
        // Unless the display had no room for the window around it: the view then has a new size
        // in points (or its own again, zooming back), which the game learns as of a resize.
        const Frame after = host.platform.GetViewFrame();
        if (after.width != before.width || after.height != before.height) {
            didFrameChangeNotification(host);
            didResizeNotification(host);
        }
        return;
    }
    case HostAction::Screenshot: SaveScreenshotToPictures(host); return;
    case HostAction::FullScreen: ToggleFullScreenByPlayer(host); return;
    }
}

}  // namespace velm
