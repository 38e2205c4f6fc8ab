// The X display going away (its server ended, its connection cut). Xlib's
// own answer ends the program from inside the call that found the connection
// broken, before the run has saved. The front end takes the loss over: it is
// noted, the calls on the broken connection return, and the run loop ends the
// run in order as a stop signal does.
#include <dlfcn.h>

#include <SDL_syswm.h>

#include "platform_state.h"

namespace {

bool display_lost = false;

using io_error_handler = int (*)(Display*);
using io_error_exit_handler = void (*)(Display*, void*);
using set_io_error_handler_fn = io_error_handler (*)(io_error_handler);
using set_io_error_exit_handler_fn = void (*)(Display*, io_error_exit_handler, void*);

// Returning instead of exiting leaves the connection marked broken: every
// later call on it returns at once.
void go_on_without_display(Display*, void*) {}

set_io_error_exit_handler_fn set_exit_handler = nullptr;

// Called for any connection of the process that breaks, before its exit
// handler is looked up.
int note_display_loss(Display* display) {
    display_lost = true;
    set_exit_handler(display, go_on_without_display, nullptr);
    return 0;
}

}  // namespace

void take_over_display_loss(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    // The display library is the one the video driver loaded; nothing is
    // loaded here.
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return;
    }
    auto set_handler = reinterpret_cast<set_io_error_handler_fn>(dlsym(xlib, "XSetIOErrorHandler"));
    set_exit_handler = reinterpret_cast<set_io_error_exit_handler_fn>(dlsym(xlib, "XSetIOErrorExitHandler"));
    if (set_handler != nullptr && set_exit_handler != nullptr) {
        set_handler(note_display_loss);
        set_exit_handler(info.info.x11.display, go_on_without_display, nullptr);
    } else {
        std::fprintf(stderr, "[SDL] The display library cannot hand over a lost display: the run would end unsaved\n");
    }
    dlclose(xlib);
}

bool platform_display_lost() { return display_lost; }
