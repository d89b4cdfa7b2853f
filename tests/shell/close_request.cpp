// Asks a top-level window to close the way a window manager does when its
// close button is pressed: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW. Under Xvfb there is no window manager to send it.
//
//   lumidrop_close_request WINDOW_ID
//
// Fails when the window is gone or does not take that protocol (a window
// manager would then kill its client instead of asking).

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

namespace {

int on_error(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "lumidrop_close_request: %s\n", text);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0' || id == 0) {
        std::fprintf(stderr, "usage: lumidrop_close_request WINDOW_ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "lumidrop_close_request: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    const Window window = id;
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Atom* taken = nullptr;
    int count = 0;
    bool offered = false;
    if (XGetWMProtocols(display, window, &taken, &count) != 0) {
        for (int i = 0; i < count; ++i)
            offered = offered || taken[i] == delete_window;
        XFree(taken);
    }
    if (!offered) {
        std::fprintf(stderr, "lumidrop_close_request: window 0x%lx takes no WM_DELETE_WINDOW\n",
                     id);
        return 1;
    }

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Once the server has taken the message, the window's client gets it
    // whether or not this process is still there.
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
