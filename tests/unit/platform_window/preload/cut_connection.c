/* Loaded into the program (LD_PRELOAD) by a window test. Once the file named
 * by PQ_CUT_CONNECTION_FILE exists, a request for the keyboard's modifier map
 * first cuts the program's connection to the X server, as a server that goes
 * away between two requests of the video driver does: the request then finds
 * the connection lost. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

XModifierKeymap* XGetModifierMapping(Display* display) {
    XModifierKeymap* (*next)(Display*) = (XModifierKeymap * (*)(Display*)) dlsym(RTLD_NEXT, "XGetModifierMapping");
    const char* file = getenv("PQ_CUT_CONNECTION_FILE");
    if (file != NULL && access(file, F_OK) == 0) shutdown(ConnectionNumber(display), SHUT_RDWR);
    return next(display);
}
