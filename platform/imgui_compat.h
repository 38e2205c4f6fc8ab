// Dear ImGui as the front end uses it, with its SDL2 platform backend and its
// SDL_Renderer backend.
//
// The front end is written against the ImGui 1.90 interface. Debian ships
// ImGui 1.86, whose backends still have their older names (the "2" in
// `ImGui_ImplSDLRenderer2_*` and the file names `imgui_impl_sdl2` and
// `imgui_impl_sdlrenderer2` came with 1.89) and whose SDL2 backend takes no
// renderer at start-up. Everything else the front end calls has the same name
// and meaning in both.
#pragma once

#include <imgui.h>

#if IMGUI_VERSION_NUM < 18900
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

// 1.86 takes only the window here.
inline bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window, SDL_Renderer*) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}
inline bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void ImGui_ImplSDLRenderer2_Shutdown() { ImGui_ImplSDLRenderer_Shutdown(); }
inline void ImGui_ImplSDLRenderer2_NewFrame() { ImGui_ImplSDLRenderer_NewFrame(); }
inline void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* draw_data) {
    ImGui_ImplSDLRenderer_RenderDrawData(draw_data);
}
#else
#include <imgui_impl_sdl2.h>
#include <imgui_impl_sdlrenderer2.h>
#endif
