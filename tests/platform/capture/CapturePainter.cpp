// A separate X client for the capture tests: maps one opaque window of a solid colour with
// _NET_WM_PID, prints its id, then repaints it with every colour read from stdin (hex RRGGBB,
// one a line) and answers each with "painted" once the server has drawn it. Ends at EOF.
//
// With "framed" it behaves like an application under a reparenting window manager: a grey
// frame (5 px sides, 25 px title) as the root's child, the coloured client inside it carrying
// WM_STATE and _NET_WM_PID, and the client's id is printed.
//
// With "managed" the window is left to the window manager, which frames and decorates it; it
// asks for its place as a user-given position.
//
// usage: capture-painter x y width height RRGGBB [framed|managed]
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};

void sync(xcb_connection_t* c) {
    std::unique_ptr<xcb_get_input_focus_reply_t, Free> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void paint(xcb_connection_t* c, xcb_window_t window, uint32_t colour, uint16_t width, uint16_t height) {
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(c, window, gc, 1, &all);
    xcb_free_gc(c, gc);
    sync(c);
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 7 ? argv[6] : "";
    if (argc != 6 && !(argc == 7 && (std::strcmp(mode, "framed") == 0 || std::strcmp(mode, "managed") == 0))) {
        std::fprintf(stderr, "usage: %s x y width height RRGGBB [framed|managed]\n", argv[0]);
        return 2;
    }
    const int16_t x = static_cast<int16_t>(std::atoi(argv[1]));
    const int16_t y = static_cast<int16_t>(std::atoi(argv[2]));
    const uint16_t width = static_cast<uint16_t>(std::atoi(argv[3]));
    const uint16_t height = static_cast<uint16_t>(std::atoi(argv[4]));
    uint32_t colour = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16));

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "capture-painter: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const bool framed = std::strcmp(mode, "framed") == 0;
    const bool managed = std::strcmp(mode, "managed") == 0;
    xcb_window_t parent = screen->root;
    if (framed) {
        parent = xcb_generate_id(c);
        const uint32_t frameValues[] = {0x808080, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, x, y, width + 10, height + 30, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, frameValues);
    }
    xcb_window_t window = xcb_generate_id(c);
    // Override-redirect unless managed: placed exactly, with or without a manager.
    const uint32_t values[] = {colour, managed ? 0u : 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, framed ? 5 : x, framed ? 25 : y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    auto intern = [c](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return atom->atom;
    };
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (managed) {
        // WM_NORMAL_HINTS: USPosition | USSize, then x, y, width, height; the rest unset.
        uint32_t hints[18] = {1 | 2, static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        static const char kName[] = "capture-painter";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof kName - 1, kName);
    }
    if (framed) {
        const xcb_atom_t wmState = intern("WM_STATE");
        const uint32_t normalState[] = {1, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, normalState);
    }
    xcb_map_window(c, window);
    if (framed)
        xcb_map_window(c, parent);
    paint(c, window, colour, width, height);
    std::printf("%u\n", window);
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        colour = static_cast<uint32_t>(std::strtoul(line, nullptr, 16));
        paint(c, window, colour, width, height);
        std::printf("painted\n");
        std::fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
