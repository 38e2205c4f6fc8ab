// Interface of the desktop front end: SDL start-up and shutdown, the window
// with its presenter and scaling, frame pacing and speed, the event pump and
// the joypad bytes, actions and bindings, game controllers, the settings menu
// and overlay, audio output, the preferences file and the savestate slots.
//
// There is one front end per process: every function works on module state
// and takes no handle. Everything runs on the main thread except
// `audio_stream_callback`, which SDL's audio thread runs.
//
// This header names no SDL or ImGui type, so that any part of the program
// can include it.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "ppu/ppu.h"

union SDL_Event;

// ---------------------------------------------------------------------------
// Start-up and shutdown.

// A canvas an extension hands over to be drawn over the game: 19,480 bytes.
constexpr uint32_t overlay_draw_list_version = 3;
constexpr uint32_t overlay_draw_item_capacity = 128;

struct overlay_draw_item {
    uint32_t type;    // 0 filled rectangle, 1 text
    int32_t x, y, width, height;
    uint32_t colour;  // RGBA, red in the most significant byte
    char text[128];   // NUL-terminated; type 1
};
static_assert(sizeof(overlay_draw_item) == 152);

struct overlay_draw_list {
    uint32_t version;  // must be 3
    uint32_t width;    // canvas units; 0 disables drawing
    uint32_t height;
    uint32_t padding;
    uint64_t count;    // items in use, at most 128
    overlay_draw_item items[overlay_draw_item_capacity];
};
static_assert(sizeof(overlay_draw_list) == 19480);

void set_headless_mode(bool on);
void set_launcher_mode(bool on);
// The window's scale at start-up and after Reset Display, unless the display
// is too small for it.
constexpr int32_t default_window_scale = 5;
// False: the platform failed to start; its message is printed and what this
// call created is released.
bool platform_init(int32_t scale);
void install_host_callbacks(machine_context* ctx);
// 0 quit, 1 return to launcher.
uint32_t get_exit_request();
void platform_shutdown();
void set_overlay_draw_list(void* opaque, const overlay_draw_list* list);

// Desktop hooks with fixed answers.
bool platform_default_fullscreen();
bool redirect_artifacts_to_pref_dir();
void platform_post_init_hook();

// True when the variable is exactly one of 1, true, TRUE, yes, YES, on, ON.
bool env_flag_enabled(const char* name);

// ---------------------------------------------------------------------------
// Presenter and scaling. Frames are 160 x 144 ARGB8888 words, row after row
// (screen_width x screen_height of the PPU).

constexpr int32_t scaling_pixel_perfect = 0;
constexpr int32_t scaling_aspect_fit = 1;
constexpr int32_t scaling_aspect_fill = 2;
constexpr int32_t scaling_stretch = 3;

struct viewport_rect {
    int32_t x, y, w, h;
};

void present_frame(const uint32_t* frame);
void present_partial_frame(const uint32_t* frame);
void present_idle_frame();
void fill_blank_frame();
void render_and_present(const uint32_t* frame, bool new_frame);
bool recreate_frame_texture();
void apply_scale_filter();
void update_viewport();
void apply_window_scale();
void set_fullscreen(bool on);
void reset_display_settings();
void set_window_title(const char* text);

// The largest window scale, up to `scale` and within 1..8, whose window
// fits an area of the given size; 1 when none does.
int32_t fit_window_scale(int32_t scale, int32_t area_w, int32_t area_h);
// Where a 160 x 144 frame is drawn in a window of the given size.
viewport_rect compute_viewport(int32_t mode, int32_t window_w, int32_t window_h);
// Palette remap of one pixel; palette 0 and colours outside the four DMG
// shades pass unchanged.
uint32_t remap_pixel(int32_t palette, uint32_t argb);

// ---------------------------------------------------------------------------
// Frame pacing and speed.

constexpr uint32_t guest_cycles_per_second = 4194304;
constexpr uint32_t guest_cycles_per_frame = dots_per_frame;

struct timing_info {
    double upload_ms;      // lock, fill and unlock the frame texture
    double compose_ms;     // clear to the end of drawing the ImGui data
    double present_ms;     // the renderer's present
    double render_ms;      // whole presentation
    double vsync_wait_ms;  // time inside the last pace_frame
    uint32_t frame_cycles; // guest cycles of the last paced slice
};

// Waits until the slice of `cycles` guest cycles (0: one frame) is due.
void pace_frame(uint32_t cycles);
uint32_t effective_speed_percent();
bool get_smooth_slow_frames();
void set_smooth_slow_frames(bool on);
void get_present_timings(timing_info* out);
double platform_now_ms();

// Counter ticks for one slice: the quotient and the remainder to carry.
struct pacing_step {
    uint64_t ticks;
    uint64_t carry;
};
pacing_step pacing_ticks(uint64_t frequency, uint32_t cycles, uint64_t carry, uint32_t speed_percent);

// ---------------------------------------------------------------------------
// Event pump and joypad.

// Active low: [0] buttons (A, B, Select, Start in bits 0-3), [1] d-pad
// (Right, Left, Up, Down). Read by the joypad register.
extern uint8_t joypad_state[2];
// The bound inputs alone (what the live-input recorder records).
extern uint8_t live_buttons;
extern uint8_t live_dpad;
// New guest frames presented since start-up; the frame clock of input scripts.
extern int32_t presented_frames;
// Every presentation, new or repeated, since start-up.
extern uint64_t present_count;

// False when the user asked to quit, or the display was lost.
bool poll_platform_events(machine_context* ctx);
// True once the window's display has gone away (its X server ended, the
// connection was cut) or another program destroyed the window: the run must
// end, saving first, as on a stop signal.
bool platform_display_lost();
// Why, for the line that says the run stopped ("the window was closed by
// another program"); empty while neither happened.
const char* platform_display_loss_text();
bool handle_event(const SDL_Event* event, machine_context* ctx);
void update_joypad_state();
void update_live_joypad();
bool route_input_to_port_ui(machine_context* ctx, uint8_t old_dpad, uint8_t old_buttons);
void set_backgrounded(bool on);
uint8_t get_joypad_state();

// ---------------------------------------------------------------------------
// Actions and bindings.

constexpr uint32_t binding_none = 0;
constexpr uint32_t binding_key = 1;
constexpr uint32_t binding_button = 2;
constexpr uint32_t binding_axis_positive = 3;
constexpr uint32_t binding_axis_negative = 4;

struct input_binding {
    uint32_t kind;
    int16_t code;  // scancode, controller button or axis
};

constexpr int32_t action_count = 18;
constexpr int32_t binding_slot_count = 2;
constexpr int16_t axis_threshold = 16000;
constexpr int32_t controller_axis_count = 6;

// Actions 0-7 drive the joypad; 8-17 are shortcuts.
enum action_index : int32_t {
    action_right, action_left, action_up, action_down,
    action_a, action_b, action_select, action_start,
    action_fast_forward, action_toggle_max_speed, action_save_state, action_load_state,
    action_previous_state_slot, action_next_state_slot, action_toggle_overlay,
    action_toggle_mute, action_toggle_menu, action_toggle_port_ui,
};

constexpr int32_t capture_keyboard = 1;
constexpr int32_t capture_controller = 2;

input_binding make_binding(uint32_t kind, int32_t code);
bool binding_is_valid(input_binding binding);
bool binding_matches_key(input_binding binding, int32_t scancode);
bool binding_matches_button(input_binding binding, uint8_t button);
bool binding_matches_axis(input_binding binding, int16_t value);
bool action_active(int32_t action);
void update_axis_flags();
bool is_shortcut_action(int32_t action);
void process_shortcuts(machine_context* ctx);
const char* action_name(int32_t action);
const char* action_label(int32_t action);
bool find_action_by_name(const char* name, int32_t* action);
// The name the menu gives the use of one of its own inputs ("Down" for the
// Down key and the d-pad's down), or null for an input the menu does not
// use. While the menu is open these act there and reach no binding.
const char* menu_input_use(int32_t device, input_binding binding);
// What else the binding in a slot does, for the menu: "M is also Toggle
// Mute" when another action of the same device (keyboard or controller) has
// it, "Down is also the menu's Down" for a shortcut on one of the menu's own
// inputs, or the event pump takes the input first (Escape, Guide, the game
// panel's keys). Each other use is named once, as the menu names it ("the
// game's Down" for a game button whose label could be a key's); empty when
// there is none.
std::string binding_conflict_text(int32_t device, int32_t action, int32_t slot);
void begin_binding_capture(int32_t device, int32_t action, int32_t slot);
void cancel_binding_capture();
void assign_binding(int32_t device, int32_t action, int32_t slot, input_binding binding);
void complete_binding_capture(input_binding binding);
bool handle_capture_event(const SDL_Event* event);
void clear_input_state();
void reset_default_bindings();
// The built-in binding of one slot.
input_binding default_binding(int32_t device, int32_t action, int32_t slot);
// Every slot holds its built-in binding: Reset Controls changes nothing.
bool bindings_at_defaults();

// ---------------------------------------------------------------------------
// Controller identification and labels.

constexpr int32_t family_generic = 0;
constexpr int32_t family_xbox = 1;
constexpr int32_t family_playstation = 2;
constexpr int32_t family_nintendo = 3;

bool contains_ignore_case(const char* text, const char* pattern);
bool is_keyboard_like_device(const char* name);
const char* controller_type_name(int32_t type);
// Family of a controller from its SDL type and name.
int32_t controller_family_of(int32_t type, const char* name);
const char* button_label_south();
const char* button_label_east();
const char* button_label_back();
const char* button_label_guide();
const char* button_label_start();
const char* button_label_left_shoulder();
const char* button_label_right_shoulder();
const char* controller_button_label(int32_t button);
const char* controller_axis_label(int32_t axis, bool positive);
std::string binding_display_text(input_binding binding);
bool open_controller_device(int32_t device_index);
bool ensure_controller();
void close_controller();
void refresh_controller_info();
int32_t controller_instance_id();

// ---------------------------------------------------------------------------
// Settings menu and overlay.

float menu_ui_scale(float display_w, float display_h);
bool has_interpreter_stats(const machine_context* ctx);

// ---------------------------------------------------------------------------
// Audio output.

constexpr uint32_t audio_ring_capacity = 16384;  // stereo frames; holds at most 16,383
constexpr uint32_t audio_publish_batch = 32;

void audio_sample_sink(machine_context* ctx, int16_t left, int16_t right);
bool audio_output_active();
bool push_audio_sample(int16_t left, int16_t right);
void publish_audio_samples();
void clear_audio_ring();
void reset_audio_buffer(bool keep_statistics);
void audio_stream_callback(void* user_data, uint8_t* stream, int32_t length);
bool open_audio_device(const char* name, bool keep_statistics);
void close_audio_device();
bool reopen_audio_device(bool keep_statistics);
void update_audio_thresholds();
void update_audio_pause();
void refresh_audio_devices();
int32_t requested_audio_device_index();
std::string requested_audio_device_label();
bool requested_audio_device_available();
bool audio_subsystem_ready();
uint32_t get_audio_ring_fill();
uint32_t get_audio_ring_capacity();
uint32_t audio_underrun_count();
void report_audio_buffer_stats();
void reset_audio_settings();

// ---------------------------------------------------------------------------
// Preferences file.

std::string runtime_prefs_path();
void load_runtime_prefs();
// Reads preferences from a file; false when it cannot be opened (the
// defaults stay). `load_runtime_prefs` applies the defaults first.
bool read_runtime_prefs_file(const std::string& path);
// Saves the settings as this program has them, or keeps the change to save
// later: the file is written only under its folder's lock, which is never
// waited for. While another program holds it, the change waits and
// `retry_runtime_prefs_save` (the event pump, every slice) tries again; after
// a save that failed, the next save writes it (the next change, or the end).
void save_runtime_prefs();
void retry_runtime_prefs_save();
// A change of the settings waits to be saved.
bool runtime_prefs_save_pending();
// At the end of the run: a change that waits is saved, waiting a few
// seconds at most for another program's lock; said when it could not be.
void finish_runtime_prefs_save();
// The whole file text as `save_runtime_prefs` writes it.
std::string format_runtime_prefs();
void reset_audio_prefs();
// Every audio setting is at its default: Reset Audio changes none.
bool audio_prefs_at_defaults();
void reset_control_bindings();
void format_binding(input_binding binding, char* out, size_t size);
char* trim_whitespace(char* text);

// ---------------------------------------------------------------------------
// Savestate slots.

constexpr int32_t savestate_slot_count = 10;

bool save_state_slot(machine_context* ctx, int32_t slot);
bool load_state_slot(machine_context* ctx, int32_t slot);
bool delete_state_slot(machine_context* ctx, int32_t slot);
// The slot's path into `path_out` when given; true when the file exists.
bool probe_state_slot(machine_context* ctx, int32_t slot, std::string* path_out);
// The menu's word on a slot: "Present" (a savestate file that loads is
// there), "Cannot be loaded: " and why, as a load of it says ("it is 1000
// bytes long instead of 245360"), "Empty" (also "Empty: a link to nothing
// (...)"), or what stands there instead ("Not a savestate file (a folder);
// it is left as it is"), which no save, load or Delete Slot touches. A
// savestate file is read and checked again only once the slot, the file at
// its name, or its size or times changed.
std::string slot_status_text(machine_context* ctx, int32_t slot);
// A savestate file (a regular file, also through a link) is at the slot's
// name: what Delete Slot asks about before it removes it.
bool slot_holds_savestate_file(machine_context* ctx, int32_t slot);
void set_status_message(const char* operation, int32_t slot, bool ok, const char* detail);
