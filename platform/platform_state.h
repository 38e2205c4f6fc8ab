// Module state of the front end, shared by its source files and its tests.
//
// One instance per process. The text and list objects are constructed before
// `main` and destroyed at exit; everything else is plain static data. Only
// the audio ring's indices, the underrun counter, the mute flag and the
// volume are touched by SDL's audio thread.
#pragma once

#include <SDL.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

// ---------------------------------------------------------------------------
// Constructed objects.

extern std::string active_audio_device;       // open output device, "System Default", or empty
extern std::vector<std::string> audio_device_names;
extern std::string requested_audio_device;    // empty: the system default
extern std::string controller_name;           // open game controller, or empty
extern std::string status_message;            // last savestate or slot message

// ---------------------------------------------------------------------------
// Input.

extern bool smooth_slow_frames;
extern bool audio_output_enabled;

// Key taps shorter than a slice: a line pressed and released again within
// one event poll, before the game had a slice to read it, stays pressed for
// the game until the next poll. Indexed like `joypad_state`: [0] buttons,
// [1] d-pad.
struct tap_latch {
    uint8_t bound[2];    // active low: what the bindings give now
    uint8_t pressed[2];  // 1 = the line went down during this poll
    uint8_t held[2];     // active low: taps shown to the game until the next poll
};
extern tap_latch taps;

// ---------------------------------------------------------------------------
// Window and presentation.

// The smallest window: the whole picture at 1x, where the menu still reaches
// every setting. The window manager is asked to keep it; without one the
// front end grows a smaller window back itself.
constexpr int32_t min_window_width = screen_width;
constexpr int32_t min_window_height = screen_height;

extern int32_t window_scale;
extern int32_t windowed_width, windowed_height;
extern viewport_rect viewport;
extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* frame_texture;
extern machine_context* active_context;
extern bool headless;
extern bool launcher_mode;
extern bool backgrounded;
extern bool fullscreen;
extern bool texture_lost;
extern uint32_t exit_request;
extern bool vsync_enabled, overlay_visible, menu_open, max_speed, fast_forward_held;
extern int32_t scaling_mode, scale_filter, palette_index;
extern uint32_t last_complete_frame[screen_pixels];
extern uint32_t blank_frame[screen_pixels];
extern bool have_last_complete_frame, blank_frame_ready;
extern overlay_draw_list overlay_canvas;  // copy of the canvas an extension handed over
extern bool overlay_draw_list_active;

// A rectangle of the window, in pixels.
struct notice_rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool overlaps(const notice_rect& other) const {
        return !empty() && !other.empty() && left < other.right && other.left < right && top < other.bottom &&
               other.top < bottom;
    }
};

// What a slot shortcut (F5, F8, F6, F7) said over the picture: the line of
// the last one comes before every message that waits.
enum class shortcut_line : uint8_t {
    none,       // a message of its own, in its turn
    selection,  // "Selected slot 3"
    success,    // "Save slot 3 succeeded: ..."
    failure,    // the failed save's or load's own message, with its cause
};

// Player messages (`notify_player`) taken from the queue, oldest first: those
// on screen, and those that wait for room. Each part of a message on screen
// stays a few seconds of its own, counted from when it first shows; a message
// too long for the room shows in parts, one after another.
struct shown_notice {
    std::string text;
    double until_ms = 0;     // platform_now_ms at which its part on screen goes
    bool on_screen = false;  // false: it waits for room
    size_t from = 0;         // its part on screen (or next to show) starts here,
    size_t to = 0;           // and the next part here (the text's size: none)
    notice_rect box;         // where it is drawn; empty while it waits
    shortcut_line line = shortcut_line::none;  // the line of the last slot shortcut, and of which kind
    bool seen = false;       // it has been on screen
};
extern std::vector<shown_notice> shown_notices;

// ---------------------------------------------------------------------------
// Pacing and speed.

extern int32_t speed_percent;
extern timing_info timing;
extern double render_ms_total, vsync_ms_total;
extern uint32_t paced_slices;
extern uint64_t pacing_deadline, pacing_carry;
// A sample reached the ring since the last pacing call: only then may the
// ring's fill decide whether to wait.
extern bool audio_fed_since_pace;

// Why audio output pauses at the speed the game runs now, as the menu says
// it ("Audio output pauses while maximum speed is on."): maximum speed, fast
// forward or the Speed % setting, whichever sets the speed; null at 100%.
const char* audio_speed_pause_text();

// The audio ring, not the clock, decides this slice: it is fed and below
// its low-water mark, so pacing does not wait.
bool audio_paces_slice();

// Audio queue control. The pacer keeps guest time to the performance
// counter, but the device consumes at its own clock, which runs a little
// fast or slow; uncorrected, the queue grows without end (later and later
// sound, then dropped samples) or runs dry. While output plays, every paced
// slice is therefore stretched or shortened by a small fraction in
// proportion to how far the smoothed queue is from its target, which also
// drains a surplus left by a stall.
struct audio_queue_control {
    bool measuring;          // smoothed_frames holds measurements of the present playing period
    double smoothed_frames;  // ring fill in stereo frames, smoothed over about half a second
    double adjust;           // correction of the last slice: 0.01 made it 1% longer
};
extern audio_queue_control queue_control;
// Effective speed of the last paced slice (0 before the first): a new speed
// starts its own deadline.
extern uint32_t paced_speed_percent;

// The ring fill, in stereo frames, at which the queued audio (the ring, and
// on average half a device buffer) amounts to the target latency.
double audio_queue_target_frames();
// Takes one ring fill measured after a slice of `slice_seconds` and returns
// the correction of the next slice, -0.05..0.05.
double update_audio_queue_control(audio_queue_control* control, uint32_t fill_frames, double target_frames,
                                  double slice_seconds, uint32_t rate);

// ---------------------------------------------------------------------------
// Audio output.

struct sample_frame {
    int16_t left, right;
};

struct audio_ring_state {
    std::atomic<uint32_t> write_index;  // producer publishes with release
    std::atomic<uint32_t> read_index;   // consumer hands back with release
    sample_frame frames[audio_ring_capacity];
    uint32_t pending_write;             // producer: after the last written frame
    uint32_t pending_count;             // producer: written, not yet published
    uint64_t published_frames;
    uint64_t publish_count;
    std::atomic<uint64_t> underrun_frames;  // consumer adds, producer reads
    uint64_t reported_underruns;
};

extern audio_ring_state audio_ring;
extern uint32_t audio_latency_ms;
extern std::atomic<int32_t> audio_volume_percent;
extern std::atomic<bool> audio_muted;
extern uint32_t audio_device_rate;
extern uint32_t audio_device_id, audio_device_buffer, audio_start_threshold, audio_low_water;
extern bool audio_started;

// ---------------------------------------------------------------------------
// Bindings.

extern input_binding keyboard_bindings[action_count][binding_slot_count];
extern input_binding controller_bindings[action_count][binding_slot_count];
extern bool key_active[action_count][binding_slot_count];
extern bool button_active[action_count][binding_slot_count];
extern bool axis_active[action_count][binding_slot_count];
extern int16_t axis_values[controller_axis_count];
extern bool previous_shortcut_state[action_count];
extern bool capture_active;
extern int32_t capture_device, capture_action, capture_slot;
// The controller input that completed the last capture, until it is
// released: the menu's controller navigation reads the pad itself and would
// take that press as one on the binding button (a new capture).
extern input_binding capture_completed_by;

// True while `capture_completed_by` is still held.
bool capture_completion_held();

// ---------------------------------------------------------------------------
// Game controller.

extern SDL_GameController* sdl_controller;
extern int32_t controller_type;
extern int32_t active_controller_family;

// Label family of a controller; generic for null.
int32_t controller_family(SDL_GameController* controller);

// ---------------------------------------------------------------------------
// Savestate slots.

extern int32_t savestate_slot;  // 0-9, shown as 1-10

// ---------------------------------------------------------------------------
// Kinds of the port input events the front end sends (always presses).

constexpr int32_t port_kind_toggle_ui = 0;  // F2 and the toggle_port_ui action
constexpr int32_t port_kind_up = 2;         // d-pad and A/B presses while the module captures input
constexpr int32_t port_kind_down = 3;
constexpr int32_t port_kind_left = 4;
constexpr int32_t port_kind_right = 5;
constexpr int32_t port_kind_a = 6;
constexpr int32_t port_kind_b = 7;
constexpr int32_t port_kind_f3 = 10;        // the F3 key
// What the menu calls the receiver of these events ("F2, F3: game panel of
// an extension").
constexpr const char* game_panel_words = "game panel of an extension";
// How opaque the menu's background is; the band of player messages under
// the menu has the same.
constexpr float menu_background_alpha = 0.96f;

// ---------------------------------------------------------------------------
// The menu between the game's frames. While a slice's pacing waits, the menu
// is drawn at the display's rate (pacing.cpp), so that it answers at any game
// speed; key events reach ImGui one press per frame (events.cpp).

constexpr size_t menu_key_event_capacity = 64;
// Key events for ImGui, held until its next frame.
extern std::deque<SDL_Event> menu_key_events;
// A quit arrived while the menu was drawn during a wait: the next event poll
// returns false.
extern bool quit_requested;
// Performance counter at the start of the last ImGui frame.
extern uint64_t menu_frame_counter;

// Hands ImGui the held key events, up to the second change of any one key
// among them (a release after its press, a press after its release): that
// waits for the next frame, so that each press and release is seen in one.
void feed_menu_key_events();
// Gives ImGui's next frame the menu's own inputs of the controller the front
// end uses (its d-pad and lower face button), in place of what SDL's backend
// read of the first controller; a button held since before the menu opened,
// or whose press a binding's capture took, counts as up until it is pressed
// again.
void set_menu_pad_inputs();
// The menu is drawn between the game's frames: it is open, in a window that
// shows, and no quit is pending.
bool menu_frames_run();
// Takes pending events while the menu is drawn between frames; leaves the
// rest queued once it closes.
void pump_menu_events();
// Draws the menu over the last frame shown and presents it; no frame is
// counted, dumped or uploaded (presenter.cpp). Only called while
// menu_frames_run(), so the window shows. False when there is nothing to
// draw on yet.
bool present_menu_frame();

// The game's frame rate: new frames of the game presented per second of
// wall-clock time, over the last second (presenter.cpp); 0 before two. The
// menu's Performance line and the overlay show it. The window is redrawn
// more often than that while the menu is open (at the display's rate), and
// a slow frame is shown again meanwhile: neither is a frame of the game.
double game_frame_rate(double now_ms);

// ---------------------------------------------------------------------------
// Helpers shared between the front end's files.

// Window placement (presenter.cpp). The scale at start-up and after Reset
// Display is the default, or the largest below it at which the window (its
// frame included) fits the usable area of its display; the menu offers the
// scales up to the largest that fits. A window is centred in that area,
// never above or left of it.
int32_t scale_fitting_display(int32_t scale);
void place_window();
// The window's display; the first display before a window exists.
int window_display_index();

// Takes over Xlib's answer to a lost X display, and to requests on the
// window once another program destroyed it, for `window` (display_loss.cpp):
// either is noted for platform_display_lost instead of ending the program.
void take_over_display_loss(SDL_Window* window);
// Whether the display is lost, asked of the server itself: a connection that
// broke since the last request is found (display_loss.cpp).
bool display_gone_now();
// Follows the window system's own events of the window (its destruction).
void follow_window_system_event(const SDL_SysWMmsg* message);
// Around the release of the window, its renderer and Dear ImGui: requests of
// the release on a window another program destroyed meanwhile end nothing,
// also once the video driver has forgotten the window (display_loss.cpp).
void hold_window_for_release();
void settle_window_release();

// The menu's names of the settings the preferences file keeps, as its rows
// show them; messages name the settings so too.
constexpr const char* audio_output_setting = "Enable Audio Output";
constexpr const char* mute_setting = "Mute";
constexpr const char* volume_setting = "Master Volume (%)";
constexpr const char* output_device_setting = "Output Device";
constexpr const char* latency_setting = "Target Audio Latency (ms)";
constexpr const char* active_slot_setting = "Active Slot";
// The menu's table of bindings that holds `action` of `device`
// (capture_keyboard or capture_controller): "Keyboard Gameplay" for the
// joypad's actions, "Controller Shortcuts" for a controller's shortcut.
constexpr const char* binding_table_title(int32_t device, int32_t action) {
    const bool gameplay = action < action_fast_forward;
    if (device == capture_keyboard) return gameplay ? "Keyboard Gameplay" : "Keyboard Shortcuts";
    return gameplay ? "Controller Gameplay" : "Controller Shortcuts";
}

// Menu and overlay, drawn inside an ImGui frame (menu.cpp).
void draw_settings_menu();
void draw_overlay();
// The rows of the menu's settings list as last drawn, from the top of a
// setting's label (or of the section heading before it) to the bottom of
// the last line said under its controls, on the screen.
struct menu_row_extent {
    float top, bottom;
};
const std::vector<menu_row_extent>& menu_list_rows();
// The inputs that open and close the menu, each once, as the menu lists
// them: "Escape, F10 or Guide" (Escape, the keys bound to Toggle Menu that
// the menu does not use itself, and the controller's Guide button).
std::string menu_toggle_inputs();
// The overlay's line on how to turn it off, naming what Toggle Overlay is
// bound to: "Use F1 or a shortcut binding for Overlay" by default.
std::string overlay_toggle_hint_text();
// What the Window Size setting says of a window of w x h: a whole scale as
// "3x (480x432)", any other size as "Custom (333x500)".
std::string window_size_text(int32_t w, int32_t h);

// Player messages (notices.cpp): takes the queued ones, drops those whose
// time is up and places the rest for this frame of the window (inside an
// ImGui frame, before the menu is drawn, which leaves them their band); then
// draws them, with the mark that says saves are off while this run saves
// nothing.
void update_shown_notices(double now_ms);
void draw_shown_notices();
// Draws a message's box once while the window is made, before it shows, and
// clears it again: the graphics driver takes what it needs to draw one (a
// software renderer compiles its code for it) then, and not at the first
// message, which a limit of memory set since would leave none for. Nothing
// of it is presented.
void prepare_notice_drawing();
// A slot shortcut (F5, F8, F6, F7) is about to act: the messages told
// before it are taken, so that those its operation tells are known as its
// own.
void begin_slot_shortcut();
// A slot shortcut acted: it chose a slot, or its save or load succeeded or
// failed. Unless the menu shows the savestates' status line in view, its
// line shows over the picture at once, before every message that waits and
// lowest, in place of the line a shortcut showed before: the status line,
// or where it failed its own message with its cause (the status line where
// it told none). A success it replaces that has not shown whole yet (every
// part for its full time), and a failure's message, stay as messages of
// their own and show in their turn: a success that came on screen shows
// again from its start.
void show_slot_shortcut_line(shortcut_line kind);
// The menu, drawn in the last frame, showed the savestates' status line
// whole in its list (menu.cpp): a shortcut's line needs no message.
bool menu_shows_status_line();
// While the window is hidden or minimised, the time of the messages on
// screen stands still: each keeps all of its time for when the window shows
// again. Called for every frame (update_shown_notices) and every window
// event, so that a change of the window is followed as it happens.
void follow_notice_time(double now_ms);
// The height of the band along the window's bottom that the messages take
// while the menu is open or the overlay shows (either stands above it), as
// this frame laid them out; 0 when none shows. A control that closes the
// menu or finds the save folder replaced changes the layout from the next
// frame on: the rest of its own frame is drawn as it was laid out.
float notice_band_height();
// Where the overlay's box ends when it shows only its first line (menu.cpp):
// the messages under it leave it that much.
float overlay_least_bottom();
// Where the mark that says saves are off is drawn (while they are).
notice_rect saves_off_mark_rect();

// How much of a message's text from byte `from` fits a box at most
// `max_height` high: where that part ends (after whole lines, at least one;
// the start of the next line) and the size of its box.
struct notice_part {
    size_t end;
    float width, height;
};
using notice_measure = std::function<notice_part(const std::string& text, size_t from, float max_height)>;
// Lists a message taken from the queue. One already listed is not listed
// again: on screen, it stays its full time from now. A message on screen is
// never taken off before its time; only a flood of hundreds waiting drops
// its oldest waiting one.
void add_notice(std::vector<shown_notice>& notices, std::string text, double now_ms);
// Lists `text` as the line of the last slot shortcut, of kind `kind` (not
// none): one listed already with the same text becomes it, and on screen
// stays its full time from now; shown in parts, it starts again from its
// first.
void add_shortcut_line(std::vector<shown_notice>& notices, std::string text, shortcut_line kind, double now_ms);
// The line of the last slot shortcut gives way to the next one: a slot
// chosen goes; a failure's message and a success stay as messages of their
// own, in their turn (a success still listed has not shown whole: one that
// has been on screen shows again from its start).
void retire_shortcut_line(std::vector<shown_notice>& notices);
// Ends the parts whose time is up and stacks the messages in `room`, oldest
// first and the newest lowest, `gap` apart: as many as fit whole, the oldest
// always (a part of it, if it does not fit whole). The line of the last
// slot shortcut comes first, before the oldest: it always shows, lowest, and
// the others take the room it leaves. A message starts its time when it
// comes on screen; one that no longer fits (the window shrank, or a
// shortcut's line took its room) waits again, and then shows its full time.
// A message shown in parts is laid out again from the part it is in, as its
// parts fall in the room it has now, where that part holds every line from
// where it stood that fits there (the room grew: a message that now fits
// whole shows whole); a part that takes in lines not shown yet starts its
// time again (they would otherwise show only for what is left of it), one
// that takes in only lines shown before keeps it. Where the room shrinks, a
// part gives its last lines to the next part and keeps its time.
void arrange_notices(std::vector<shown_notice>& notices, double now_ms, const notice_rect& room, float gap,
                     const notice_measure& measure);
