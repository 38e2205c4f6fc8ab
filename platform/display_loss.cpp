// The X display going away (its server ended, its connection cut), and the
// window destroyed by another program while the display stays. Xlib's own
// answer to either ends the program from inside the call that found it,
// before the run has saved: for a lost connection its I/O error handler, for
// a window that is gone the error handler, on the first request that names
// the window ("BadWindow"). The front end takes both over: the loss is
// noted, the calls on the broken connection or the missing window return,
// and the run loop ends the run in order as a stop signal does.
//
// The display library's own waits for an event (XIfEvent, XWindowEvent: the
// video driver waits so for the server to map or unmap a window it shows,
// hides or makes anew) would go on for ever on a broken connection, at full
// CPU, since every read on it returns at once with nothing. The program
// makes those waits itself: the same events, taken as they come, and given
// up once the display is lost. So does its request for the keyboard's
// modifier map, whose answer a lost connection leaves out.
#include <dlfcn.h>
#include <cstring>
#include <poll.h>

#include <SDL_syswm.h>

#include "platform_state.h"

namespace {

bool display_lost = false;
bool window_destroyed = false;
// Whether a lost connection of the window returns from the display library.
bool loss_taken_over = false;

using io_error_handler = int (*)(Display*);
using io_error_exit_handler = void (*)(Display*, void*);
using set_io_error_handler_fn = io_error_handler (*)(io_error_handler);
using set_io_error_exit_handler_fn = void (*)(Display*, io_error_exit_handler, void*);
using error_handler = int (*)(Display*, XErrorEvent*);
using set_error_handler_fn = error_handler (*)(error_handler);
using event_predicate = Bool (*)(Display*, XEvent*, XPointer);
using check_if_event_fn = Bool (*)(Display*, XEvent*, event_predicate, XPointer);
using check_window_event_fn = Bool (*)(Display*, Window, long, XEvent*);
using sync_fn = int (*)(Display*, Bool);
using get_modifier_mapping_fn = XModifierKeymap* (*)(Display*);
using new_modifier_map_fn = XModifierKeymap* (*)(int);

// Returning instead of exiting leaves the connection marked broken: every
// later call on it returns at once.
void go_on_without_display(Display*, void*) {}

set_io_error_exit_handler_fn set_exit_handler = nullptr;
// The window's X window and connection while the front end lets go of the
// window (hold_window_for_release to settle_window_release): the window is
// known by this id once the video driver has forgotten it.
unsigned long released_window = 0;
Display* released_display = nullptr;
// The handler that was in place before ours (the video driver's, which ends
// in Xlib's default: a message and the end of the program).
error_handler previous_error_handler = nullptr;

// Called for any connection of the process that breaks. The display library
// takes the connection's exit handler before it calls this one: the
// window's connection has ours from the take-over on.
int note_display_loss(Display* display) {
    display_lost = true;
    set_exit_handler(display, go_on_without_display, nullptr);
    return 0;
}

// The X window and connection of `window` into `info`; false where it has
// none (no window, or a video driver other than X11's). The lookup makes no
// request to the server.
bool x11_side_of(SDL_Window* window, SDL_SysWMinfo* info) {
    SDL_VERSION(&info->version);
    return window != nullptr && SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11;
}

// The X window of the front end's window now, or 0. The video driver may
// make a new X window for the renderer, so it is looked up each time.
unsigned long own_x_window() {
    SDL_SysWMinfo info;
    return x11_side_of(sdl_window, &info) ? info.info.x11.window : released_window;
}

// An error of a request on the window that is not there: the server names
// it as a missing window or drawable, or as an extension's own error (the
// input and GL extensions) about it.
bool names_missing_window(const XErrorEvent& error, unsigned long window) {
    const bool missing = error.error_code == BadWindow || error.error_code == BadDrawable ||
                         error.error_code >= FirstExtensionError;
    return window != 0 && error.resourceid == window && missing;
}

// Called for every error of a request that nothing waits for. Once the
// window is gone, the errors that follow are its consequences (the requests
// made on it until the run has ended): none of them ends the program. Any
// other error goes where it went before.
int note_request_error(Display* display, XErrorEvent* error) {
    if (window_destroyed || names_missing_window(*error, own_x_window())) {
        window_destroyed = true;
        return 0;
    }
    return previous_error_handler != nullptr ? previous_error_handler(display, error) : 0;
}

// The display library's function `name`, as the video driver calls it.
template <typename Function>
Function display_library_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A round trip on `display`: the errors of the requests made on it, and a
// loss of its connection, are taken in now.
void sync_display(Display* display) {
    static const auto sync = display_library_function<sync_fn>("XSync");
    if (sync != nullptr) sync(display, False);
}

// Waits until `take` finds the event (true), or the display is lost (false:
// the event is left empty). Each look reads what the server has sent; in
// between, the wait sleeps until the connection has more to read, and at
// most 10 ms, so that a loss found elsewhere ends it too.
template <typename Take>
bool wait_for_event(Display* display, XEvent* event, Take take) {
    for (;;) {
        if (take()) return true;
        if (display_lost || window_destroyed) {
            *event = XEvent{};
            return false;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 10);
    }
}

}  // namespace

// The display library's blocking event waits, which a lost display must not
// hold for ever (see the top of this file). Every caller in the process
// comes here: the video driver and the display library's own users alike.
extern "C" int XIfEvent(Display* display, XEvent* event, event_predicate predicate, XPointer argument) {
    static const auto check_if_event = display_library_function<check_if_event_fn>("XCheckIfEvent");
    wait_for_event(display, event, [&] { return check_if_event(display, event, predicate, argument) != False; });
    return 0;
}

extern "C" int XWindowEvent(Display* display, Window window, long event_mask, XEvent* event) {
    static const auto check_window_event = display_library_function<check_window_event_fn>("XCheckWindowEvent");
    wait_for_event(display, event, [&] { return check_window_event(display, window, event_mask, event) != False; });
    return 0;
}

// The keyboard's modifier map, which the video driver asks of the server as
// the window takes the focus and reads without a check: on a connection lost
// meanwhile, an empty map (no modifier keys), freed as any other, instead of
// none.
extern "C" XModifierKeymap* XGetModifierMapping(Display* display) {
    static const auto get_modifier_mapping = display_library_function<get_modifier_mapping_fn>("XGetModifierMapping");
    static const auto new_modifier_map = display_library_function<new_modifier_map_fn>("XNewModifiermap");
    XModifierKeymap* map = get_modifier_mapping(display);
    return map != nullptr ? map : new_modifier_map(0);
}

// A read of a reply's data. On a connection that broke, the display library
// answers the request with no reply (the request call returns 0), and a
// caller that reads the reply's data all the same (as some of the video
// driver's libraries do) would end the program in the display library's
// check that the data is there. Once the display is lost, such a read gets
// zeros instead.
using read_fn = int (*)(Display*, char*, long);
extern "C" int _XRead(Display* display, char* data, long size) {
    static const auto read = display_library_function<read_fn>("_XRead");
    if (display_lost) {
        if (data != nullptr && size > 0) std::memset(data, 0, static_cast<size_t>(size));
        return 0;
    }
    return read(display, data, size);
}

void take_over_display_loss(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_side_of(window, &info)) return;
    // The display library is the one the video driver loaded; nothing is
    // loaded here.
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return;
    }
    auto set_handler = reinterpret_cast<set_io_error_handler_fn>(dlsym(xlib, "XSetIOErrorHandler"));
    set_exit_handler = reinterpret_cast<set_io_error_exit_handler_fn>(dlsym(xlib, "XSetIOErrorExitHandler"));
    auto set_request_handler = reinterpret_cast<set_error_handler_fn>(dlsym(xlib, "XSetErrorHandler"));
    if (set_handler != nullptr && set_exit_handler != nullptr) {
        set_handler(note_display_loss);
        set_exit_handler(info.info.x11.display, go_on_without_display, nullptr);
        loss_taken_over = true;
    } else {
        std::fprintf(stderr, "[SDL] The display library cannot hand over a lost display: the run would end unsaved\n");
    }
    if (set_request_handler != nullptr) {
        // A second start-up in one process may find ours in place still.
        const error_handler previous = set_request_handler(note_request_error);
        if (previous != note_request_error) previous_error_handler = previous;
    }
    dlclose(xlib);
    // The window's own events as the server sends them: its destruction by
    // another program is one, which the video driver does not pass on.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void follow_window_system_event(const SDL_SysWMmsg* message) {
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message->msg.x11.event;
    const unsigned long window = own_x_window();
    if (event.type == DestroyNotify && window != 0 && event.xdestroywindow.window == window) {
        window_destroyed = true;
    }
}

bool platform_display_lost() { return display_lost || window_destroyed; }

bool display_gone_now() {
    SDL_SysWMinfo info;
    if (!platform_display_lost() && loss_taken_over && x11_side_of(sdl_window, &info)) {
        // The window's connection, whose loss is taken over: a connection
        // that broke is found here.
        sync_display(info.info.x11.display);
    }
    return platform_display_lost();
}

void hold_window_for_release() {
    SDL_SysWMinfo info;
    if (loss_taken_over && x11_side_of(sdl_window, &info)) {
        released_window = info.info.x11.window;
        released_display = info.info.x11.display;
    }
}

void settle_window_release() {
    // The video driver puts the display library's own error handler back
    // before it closes the connection, whose last round trip would bring in
    // the errors of the release's requests (the cursor put back on a window
    // another program destroyed meanwhile) and end the program there. They
    // are brought in now, while they come here.
    if (released_display != nullptr && !display_lost) sync_display(released_display);
    released_window = 0;
    released_display = nullptr;
}

const char* platform_display_loss_text() {
    if (display_lost) return "the connection to the display was lost";
    if (window_destroyed) return "the window was closed by another program";
    return "";
}
