// Definitions of the front end's module state, with their initial values.
#include "platform_state.h"

// Gives the front end's shared variables their storage and their values before any start-up code
// runs. Loading the preferences then resets the audio settings, bindings and savestate slot to
// defaults and reads the file over them, so those initial values last only until that load.
std::string active_audio_device;
std::vector<std::string> audio_device_names;
std::string requested_audio_device;
std::string controller_name;
std::string status_message;

// Active low: a set bit is a released line, so 0xFF starts with nothing pressed, where zero would
// hold every button down.
uint8_t joypad_state[2] = {0xFF, 0xFF};
uint8_t live_buttons = 0xFF;
uint8_t live_dpad = 0xFF;
// `bound` and `held` are active low and start at 0xFF; `pressed` is active high and starts at 0.
tap_latch taps = {{0xFF, 0xFF}, {0, 0}, {0xFF, 0xFF}};
bool smooth_slow_frames = true;
bool audio_output_enabled = true;

int32_t window_scale = default_window_scale;
// 800x720 is the 160x144 picture at 5x, and `viewport` starts out covering all of it.
int32_t windowed_width = 800;
int32_t windowed_height = 720;
viewport_rect viewport = {0, 0, 800, 720};
SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* frame_texture = nullptr;
machine_context* active_context = nullptr;
bool headless = false;
bool launcher_mode = false;
bool backgrounded = false;
bool fullscreen = false;
bool texture_lost = false;
uint32_t exit_request = 0;
bool vsync_enabled = false;
bool overlay_visible = false;
bool menu_open = false;
bool max_speed = false;
bool fast_forward_held = false;
int32_t scaling_mode = scaling_pixel_perfect;
int32_t scale_filter = 0;
int32_t palette_index = 0;
uint32_t last_complete_frame[screen_pixels];
uint32_t blank_frame[screen_pixels];
bool have_last_complete_frame = false;
bool blank_frame_ready = false;
uint64_t present_count = 0;
int32_t presented_frames = 0;
overlay_draw_list overlay_canvas;
bool overlay_draw_list_active = false;
std::vector<shown_notice> shown_notices;

int32_t speed_percent = 100;
timing_info timing;
double render_ms_total = 0;
double vsync_ms_total = 0;
uint32_t paced_slices = 0;
uint64_t pacing_deadline = 0;
uint64_t pacing_carry = 0;
bool audio_fed_since_pace = false;
audio_queue_control queue_control = {false, 0.0, 0.0};
uint32_t paced_speed_percent = 0;

audio_ring_state audio_ring;
// Must equal `default_latency_ms` in prefs.cpp, which `audio_prefs_at_defaults` compares against.
uint32_t audio_latency_ms = 80;
std::atomic<int32_t> audio_volume_percent{100};
std::atomic<bool> audio_muted{false};
uint32_t audio_device_rate = 44100;
uint32_t audio_device_id = 0;
uint32_t audio_device_buffer = 0;
uint32_t audio_start_threshold = 0;
uint32_t audio_low_water = 0;
bool audio_started = false;

// Zero-filled until `reset_default_bindings` runs. prefs.cpp copies both tables with `memcpy`, so
// `input_binding` must stay trivially copyable.
input_binding keyboard_bindings[action_count][binding_slot_count];
input_binding controller_bindings[action_count][binding_slot_count];
bool key_active[action_count][binding_slot_count];
bool button_active[action_count][binding_slot_count];
bool axis_active[action_count][binding_slot_count];
int16_t axis_values[controller_axis_count];
bool previous_shortcut_state[action_count];
bool capture_active = false;
int32_t capture_device = 0;
int32_t capture_action = 0;
int32_t capture_slot = 0;
input_binding capture_completed_by = {binding_none, 0};

SDL_GameController* sdl_controller = nullptr;
int32_t controller_type = 0;
int32_t active_controller_family = family_generic;

// Zero-based, so 0 is shown as slot 1.
int32_t savestate_slot = 0;

std::deque<SDL_Event> menu_key_events;
bool quit_requested = false;
uint64_t menu_frame_counter = 0;
