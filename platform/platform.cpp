// Start-up and shutdown of the front end, the host callback table it gives
// the machine, and the desktop's fixed hooks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/host.h"
#include "diag/diag.h"
#include "imgui_compat.h"
#include "persist/persist.h"
#include "platform_state.h"

namespace {

constexpr int32_t min_window_scale = 1;
constexpr int32_t max_window_scale = 8;

// Starting values of everything a run changes, window size aside.
void reset_run_state(int32_t scale) {
    window_scale = std::clamp(scale, min_window_scale, max_window_scale);
    windowed_width = screen_width * window_scale;
    windowed_height = screen_height * window_scale;
    viewport = {0, 0, windowed_width, windowed_height};
    exit_request = 0;
    presented_frames = 0;
    live_buttons = live_dpad = 0xFF;
    taps = {{0xFF, 0xFF}, {0, 0}, {0xFF, 0xFF}};
    script_button_mask = script_dpad_mask = 0xFF;
    fullscreen = platform_default_fullscreen();
    backgrounded = texture_lost = overlay_visible = max_speed = false;
    capture_active = false;
    capture_device = 0;
    update_joypad_state();
    have_last_complete_frame = false;
    present_count = 0;
    timing = {};
    menu_key_events.clear();
    quit_requested = false;
    shown_notices.clear();
}

// Starts SDL's `subsystems`; false, after saying why on standard error
// (`run` names the run: " in headless mode"), when it does not start. A
// start that ran out of memory may leave SDL without the memory for its own
// reason too (none, or an empty one): the system's reason is said then
// ("Cannot allocate memory").
bool start_sdl(Uint32 subsystems, const char* run) {
    errno = 0;
    if (SDL_Init(subsystems) == 0) return true;
    const int error = errno;
    const char* why = SDL_GetError();
    if (why == nullptr || *why == '\0') why = error != 0 ? std::strerror(error) : "SDL gave no reason";
    std::fprintf(stderr, "[SDL] SDL_Init failed%s: %s\n", run, why);
    return false;
}

bool init_headless() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);  // 0: a value already set stays
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Headless and benchmark runs alike start SDL without a window.
    if (!start_sdl(SDL_INIT_TIMER, benchmark_mode ? " in benchmark mode" : " in headless mode")) return false;
    load_runtime_prefs();
    return true;
}

// The window, hidden: the renderer and everything drawn into it are made
// before it shows (show_window).
bool create_window() {
    std::fprintf(stderr, "[SDL] Creating window...\n");
    if (!fullscreen) {
        window_scale = scale_fitting_display(window_scale);
        apply_window_scale();  // no window yet: only the sizes and the viewport follow
    }
    Uint32 flags = SDL_WINDOW_HIDDEN | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
    sdl_window = SDL_CreateWindow("Velvetrun", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowed_width,
                                  windowed_height, flags);
    if (!sdl_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    return true;
}

// Shows the window made for the run, with its renderer and textures in
// place: the graphics library's start-up, which asks the server for much and
// would fail in many ways on a connection lost meanwhile, is over by then.
// A display that goes away from here on ends the run in order (the video
// driver's wait for the window to show among the rest).
void show_window() {
    take_over_display_loss(sdl_window);
    SDL_ShowWindow(sdl_window);
    SDL_SetWindowMinimumSize(sdl_window, min_window_width, min_window_height);
    if (!fullscreen) {
        // Again with the window manager's frame, which is known only now.
        window_scale = scale_fitting_display(window_scale);
        apply_window_scale();
    }
}

void destroy_window() {
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

bool create_renderer() {
    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_ACCELERATED);
    if (!sdl_renderer) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!sdl_renderer) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    vsync_enabled = false;
    return true;
}

void create_imgui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // every window is placed each frame; nothing to keep in a file
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForSDLRenderer(sdl_window, sdl_renderer);
    ImGui_ImplSDLRenderer2_Init(sdl_renderer);
}

void destroy_imgui() {
    if (!ImGui::GetCurrentContext()) return;
    ImGui_ImplSDLRenderer2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

void destroy_video() {
    if (frame_texture) SDL_DestroyTexture(frame_texture);
    frame_texture = nullptr;
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    destroy_window();
}

// The window, the renderer, Dear ImGui and SDL go. Any call on a lost
// display's connection may still end the program (the video driver keeps a
// second connection that nothing here can hand over), and so may the video
// driver's last look at a window another program destroyed, once it has put
// the display library's own error handler back: on a lost display (asked of
// the server, which finds one that went away since the last request) they
// are left as they are to the end of the process. A window destroyed after
// that question is released as the rest: the errors of the release's
// requests on it are taken before the video driver closes its connection.
void release_video() {
    if (display_gone_now()) {
        frame_texture = nullptr;
        sdl_renderer = nullptr;
        sdl_window = nullptr;
        return;
    }
    hold_window_for_release();
    destroy_imgui();
    destroy_video();
    settle_window_release();
    SDL_Quit();
}

// A start-up step failed: release what this start-up created, then SDL.
bool abandon_start() {
    close_audio_device();
    close_controller();
    release_video();
    return false;
}

}  // namespace

int32_t fit_window_scale(int32_t scale, int32_t area_w, int32_t area_h) {
    int32_t fitting = std::min(area_w / screen_width, area_h / screen_height);
    return std::clamp(std::min(scale, fitting), min_window_scale, max_window_scale);
}

void set_headless_mode(bool on) { headless = on; }

void set_launcher_mode(bool on) { launcher_mode = on; }

bool platform_init(int32_t scale) {
    headless = headless || env_flag_enabled("VELVETRUN_BENCHMARK");
    reset_run_state(scale);
    if (headless) return init_headless();

    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (!start_sdl(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER, "")) return false;
    load_runtime_prefs();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    platform_post_init_hook();
    close_controller();
    ensure_controller();
    refresh_audio_devices();
    reopen_audio_device(false);
    if (!create_window() || !create_renderer()) return abandon_start();
    apply_scale_filter();
    create_imgui();
    if (!recreate_frame_texture()) return abandon_start();
    prepare_notice_drawing();
    show_window();
    update_viewport();
    return true;
}

void install_host_callbacks(machine_context* ctx) {
    active_context = ctx;
    host_callbacks table{};
    table.audio_sample = audio_sample_sink;
    table.battery_load = load_battery_file;
    table.battery_save = save_battery_file;
    table.rtc_load = load_rtc_file;
    table.rtc_save = save_rtc_file;
    set_host_callbacks(ctx, &table);
}

uint32_t get_exit_request() { return exit_request; }

void platform_shutdown() {
    finish_runtime_prefs_save();
    stop_input_recording();
    close_audio_device();
    audio_device_names.clear();
    overlay_canvas = {};
    overlay_draw_list_active = false;
    close_controller();
    capture_active = false;
    capture_device = 0;
    menu_key_events.clear();
    active_context = nullptr;
    backgrounded = false;
    texture_lost = false;
    release_video();
}

void set_overlay_draw_list(void*, const overlay_draw_list* list) {
    if (list && list->version == overlay_draw_list_version && list->count <= overlay_draw_item_capacity) {
        overlay_canvas = *list;
        overlay_draw_list_active = true;
    } else {
        overlay_canvas = {};
        overlay_draw_list_active = false;
    }
}

bool platform_default_fullscreen() { return false; }

bool redirect_artifacts_to_pref_dir() { return false; }

void platform_post_init_hook() {}

bool env_flag_enabled(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value || !*value) return false;
    static const char* const accepted[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* text : accepted) {
        if (std::strcmp(value, text) == 0) return true;
    }
    return false;
}
