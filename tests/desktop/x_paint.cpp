// A window of known pixels for the capture tests, as another program (the recorder refuses its own process's
// windows):
//
//   tw_x_paint TITLE WIDTHxHEIGHT X,Y RRGGBB [RRGGBB RRGGBB RRGGBB]
//
// One colour fills the window; four fill its quadrants (top left, top right, bottom left, bottom right), so a
// picture of it also shows which way up it is. The server paints the colours itself (window backgrounds),
// also after the window was covered or resized. Runs until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    unsigned width = 0, height = 0;
    int x = 0, y = 0;
    if ((argc != 5 && argc != 8) || std::sscanf(argv[2], "%ux%u", &width, &height) != 2 ||
        std::sscanf(argv[3], "%d,%d", &x, &y) != 2 || width < 2 || height < 2) {
        std::fprintf(stderr, "usage: %s TITLE WIDTHxHEIGHT X,Y RRGGBB [RRGGBB RRGGBB RRGGBB]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned long> colours;
    for (int i = 4; i < argc; ++i) colours.push_back(std::strtoul(argv[i], nullptr, 16));
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Window root = DefaultRootWindow(d);
    XSetWindowAttributes a{};
    a.background_pixel = colours[0];
    a.event_mask = StructureNotifyMask;
    const Window w = XCreateWindow(d, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask, &a);
    if (colours.size() == 4) {
        // The quadrants follow the window's size: each child is made large and the window cuts them.
        for (int q = 1; q < 4; ++q) {
            XSetWindowAttributes c{};
            c.background_pixel = colours[q];
            c.win_gravity = q == 1 ? NorthEastGravity : q == 2 ? SouthWestGravity : SouthEastGravity;
            XCreateWindow(d, w, q % 2 ? int(width / 2) : 0, q / 2 ? int(height / 2) : 0, width - width / 2,
                          height - height / 2, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWWinGravity, &c);
        }
        XMapSubwindows(d, w);
    }
    XStoreName(d, w, argv[1]);
    XClassHint hint{const_cast<char*>("tw-x-paint"), const_cast<char*>("TwXPaint")};
    XSetClassHint(d, w, &hint);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
    XSetWMNormalHints(d, w, &size);
    const long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XFlush(d);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
    }
}
