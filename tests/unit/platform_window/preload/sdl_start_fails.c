/* Loaded into the program (LD_PRELOAD) by a test: SDL does not start, as
 * when it finds no memory, also none for its own reason. SDL_Init fails with
 * the system's ENOMEM, and SDL_GetError gives no reason: null, or an empty
 * one where PQ_SDL_REASON_EMPTY is set. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

int SDL_Init(uint32_t subsystems) {
    (void)subsystems;
    errno = ENOMEM;
    return -1;
}

const char* SDL_GetError(void) { return getenv("PQ_SDL_REASON_EMPTY") != NULL ? "" : NULL; }
