// The view that presents the ScreenBitmap one bitmap pixel per point, top-left aligned: the
// redisplay of the DirtyRect, the drawing callback with its deferral during a delivery,
// RefreshScreen with DisplayHold, PaintNotify (message 16), the cursor and the window title.
// Relies on the platform's PresentRect and on message delivery for message 16.
#pragma once
#include <cstdint>
#include <string>

namespace velm {

struct Host;

// The platform's redisplay of the view rectangle (x, y, w, h) in view points, origin at the
// bottom left. While a delivery runs (and neither PaintNotify, DisplayHold nor InLiveResize is
// up) the rectangle is merged into the DirtyRect instead, to be shown when the delivery ends.
void drawRect(Host& host, double x, double y, double w, double h);

// Empties the DirtyRect and asks for it to be redisplayed (top cut at 0, bottom at ViewHeight):
// the run loop shows it at the display's next refresh (RunRedisplay), outside any delivery.
void FlushDirtyRect(Host& host);
// The display's refresh: shows the redisplay that was asked for, through drawRect (which posts
// message 16 after WAITPAINT). Does nothing while a delivery runs or when nothing was asked.
void RunRedisplay(Host& host);
// True while a redisplay waits for the display's next refresh.
bool RedisplayPending(const Host& host);

// pause 0: asks the main loop to show the DirtyRect under a display hold and then lower the
// hold (the only way it comes down). pause p: raises DisplayHold, shows the DirtyRect now and
// sleeps p hundredths of a second (p * 10000 microseconds, taken as unsigned 32-bit).
void RefreshScreen(Host& host, uint32_t pause);

// 2 selects the pointing-hand cursor, any other value the arrow.
void SetCursorShape(Host& host, uint16_t shape);

// Asks the main loop to show `title` (the title buffer's text, read as UTF-8; a byte that is not
// part of valid UTF-8 is shown as U+FFFD) as the window title.
void SetWindowTitle(Host& host, const std::string& title);

// The main loop's queue: runs the work handed to it by RefreshScreen, SetWindowTitle and by a
// close or quit request that arrived during a delivery. Does nothing while a delivery runs.
void RunViewTasks(Host& host);
// True while RunViewTasks has work; the main loop then does not wait for events.
bool ViewTasksPending(const Host& host);

}  // namespace velm
