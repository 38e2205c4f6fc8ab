// Game controllers of SDL's own making (virtual joysticks), for the tests of
// the front end's controller handling.
#pragma once

#include <SDL.h>

namespace test_support {

// Attaches a virtual game controller named `name`, with every button and
// axis of SDL's game-controller layout: its device index, or -1.
inline int attach_virtual_controller(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace test_support
