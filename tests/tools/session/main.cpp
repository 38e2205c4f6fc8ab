// The program, run in this process so that a player can be simulated: with
// PQ_SESSION_KEYS set, a thread presses and releases bound keys through
// SDL's event queue while the frame loop runs, as a person at the keyboard
// would (with PQ_SESSION_KEYS=right, it presses Right and holds it to the
// end of the run). Everything else is the program as built (options, exit status, and
// the translation of the embedded image linked in).
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/run_main.h"

namespace {

void push_key(SDL_Scancode code, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    SDL_PushEvent(&event);
}

// Right, Z (A), Up, Left, Down, X (B): each held for a while, then let go.
void play(const std::atomic<bool>* done) {
    const SDL_Scancode keys[] = {SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_UP,
                                 SDL_SCANCODE_LEFT,  SDL_SCANCODE_DOWN, SDL_SCANCODE_X};
    for (int n = 0; !done->load(); ++n) {
        SDL_Scancode key = keys[n % 6];
        push_key(key, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 20 * (n % 3)));
        push_key(key, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// Right, pressed again every 50 ms (the first presses may come before the
// event queue exists) and never let go.
void hold_right(const std::atomic<bool>* done) {
    while (!done->load()) {
        push_key(SDL_SCANCODE_RIGHT, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::atomic<bool> done{false};
    std::thread player;
    const char* keys = std::getenv("PQ_SESSION_KEYS");
    if (keys) player = std::thread(std::string_view(keys) == "right" ? hold_right : play, &done);
    int status = run_main(argc, argv);
    done = true;
    if (player.joinable()) player.join();
    return status;
}
