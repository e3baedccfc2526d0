/* For the real-window tests: sends the top-level window named argv[1] the close request a window
   manager sends when the player clicks the close button (WM_DELETE_WINDOW). Exits 1 when no
   such window is found. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: win_xclose WINDOW-NAME\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "win_xclose: cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d), parent, *children = NULL;
    unsigned n = 0;
    int found = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = NULL;
            if (XFetchName(d, children[i], &name) && name) {
                if (strcmp(name, argv[1]) == 0) {
                    XEvent e;
                    memset(&e, 0, sizeof e);
                    e.xclient.type = ClientMessage;
                    e.xclient.window = children[i];
                    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
                    e.xclient.data.l[1] = CurrentTime;
                    XSendEvent(d, children[i], False, NoEventMask, &e);
                    found = 1;
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return found ? 0 : 1;
}
