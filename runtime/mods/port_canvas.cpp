// The port canvas (panel and text commands a module draws each render) and
// the port-state file, a JSON picture of the active module: its counters,
// extensions and last canvas.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>

#include "mods/mods.h"
#include "mods/mods_internal.h"

namespace {

// Each add goes through this test first, so a full canvas refuses further commands and nothing is
// written past the last slot. A frame whose abi was never set is refused as well.
bool frame_accepts_command(const port_frame* frame) {
    return frame != nullptr && frame->abi == port_module_abi && frame->command_count < port_frame_capacity;
}

// The next free command, cleared and counted.
port_frame_command& append_command_slot(port_frame* frame, uint32_t type, int32_t x, int32_t y,
                                        uint32_t color_rgba) {
    port_frame_command& c = frame->commands[frame->command_count];
    // Clearing the slot leaves a panel with empty text and a text command with zero width and
    // height. The zeroes also terminate the text that port_frame_add_text copies in.
    c = {};
    c.type = type;
    c.x = x;
    c.y = y;
    c.color_rgba = color_rgba;
    frame->command_count += 1;
    return c;
}

// The attribute lets the compiler check the arguments against the format string: parameter 2 is
// the format, the values start at 3.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats through a fixed 512-byte buffer, so one call adds at most 511 characters. Ids and
// command texts, whose length is not bounded here, go through append_json_text instead.
void append_format(std::string& out, const char* format, ...) {
    char piece[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored: for 600 the
    // min gives 511, the bytes really in the buffer. A negative result, a formatting error, adds
    // nothing.
    if (n > 0) out.append(piece, std::min(static_cast<size_t>(n), sizeof piece - 1));
}

// A JSON string body: a double quote or a backslash gets a backslash before
// it, control bytes below 0x20 are left out, every other byte is written
// unchanged. At most `capacity` bytes of `text` are read.
void append_json_text(std::string& out, const char* text, size_t capacity) {
    const size_t length = text != nullptr ? strnlen(text, capacity) : 0;
    for (size_t i = 0; i < length; ++i) {
        // The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text; as negative chars they
        // would pass the control-byte test below and be dropped.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) continue;
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(c));
    }
}

const char* json_bool(uint8_t flag) {
    return flag ? "true" : "false";
}

// Leaves the "extensions" array open: append_extensions fills it and append_frame writes the
// closing bracket, so the three must run in this order to give valid JSON.
void append_head(std::string& out, const port_module* m) {
    out += "{\n  \"schema\": \"velvetrun.port-state\",\n  \"version\": 3,\n  \"module_id\": \"";
    append_json_text(out, m->descriptor->id, SIZE_MAX);
    const port_status& s = m->status;
    append_format(out,
                  "\",\n  \"module_version\": %u,\n  \"active\": %s,\n  \"headless\": %s,\n"
                  "  \"input_events\": %" PRIu64 ",\n  \"updates\": %" PRIu64 ",\n  \"renders\": %" PRIu64
                  ",\n  \"last_command_count\": %" PRIu64 ",\n  \"input_captured\": %s,\n  \"extensions\": [",
                  m->descriptor->version, json_bool(s.active), json_bool(s.headless), s.input_events, s.updates,
                  s.renders, s.last_command_count, json_bool(s.input_captured));
}

void append_extensions(std::string& out, const port_module* m) {
    // Lists the extensions whose activation has succeeded, which during an activation can be fewer
    // than the number registered.
    for (uint64_t i = 0; i < m->activated_extensions; ++i) {
        const port_module_descriptor* e = m->extensions[i];
        out += i == 0 ? "{\"id\":\"" : ",{\"id\":\"";
        append_json_text(out, e->id, SIZE_MAX);
        append_format(out, "\",\"version\":%u,\"priority\":%u}", e->version, e->priority);
    }
}

void append_command(std::string& out, const port_frame_command& c, bool last) {
    append_format(out, "      {\"type\":\"%s\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"color_rgba\":%u",
                  c.type == port_command_panel ? "panel" : "text", c.x, c.y, c.width, c.height, c.color_rgba);
    if (c.type == port_command_text) {
        out += ",\"text\":\"";
        // Bounded by the array size because a module can fill a command directly and leave the
        // text without a terminator.
        append_json_text(out, c.text, sizeof c.text);
        out += "\"";
    }
    out += last ? "}\n" : "},\n";
}

void append_frame(std::string& out, const port_frame& frame) {
    append_format(out, "],\n  \"frame\": {\n    \"canvas_width\": %u,\n    \"canvas_height\": %u,\n    \"commands\": [\n",
                  frame.canvas_width, frame.canvas_height);
    // A module may have written the count itself: never read past the commands.
    const uint64_t count = std::min<uint64_t>(frame.command_count, port_frame_capacity);
    // The last command gets no trailing comma, which JSON forbids. With a count of 0 the loop
    // writes nothing and the array stays empty.
    for (uint64_t i = 0; i < count; ++i) append_command(out, frame.commands[i], i + 1 == count);
    out += "    ]\n  }\n}\n";
}

}  // namespace

// Answers false and leaves the canvas unchanged when it is full, has the wrong abi or the size is
// not positive. The position is not checked, so a panel may start at negative coordinates.
bool port_frame_add_panel(port_frame* frame, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t color_rgba) {
    if (!frame_accepts_command(frame) || width <= 0 || height <= 0) return false;
    port_frame_command& c = append_command_slot(frame, port_command_panel, x, y, color_rgba);
    c.width = width;
    c.height = height;
    return true;
}

bool port_frame_add_text(port_frame* frame, int32_t x, int32_t y, uint32_t color_rgba, const char* text) {
    if (!frame_accepts_command(frame) || text == nullptr) return false;
    port_frame_command& c = append_command_slot(frame, port_command_text, x, y, color_rgba);
    // Longer text is cut to leave the last byte of the array at zero. The cut counts bytes, so it
    // can fall inside a multi-byte character.
    std::memcpy(c.text, text, strnlen(text, sizeof c.text - 1));
    return true;
}

// Builds a fresh canvas for each call, lets the module draw first and the extensions after it,
// then keeps a copy for port_write_state_json. The canvas lives on this stack frame, so a callback
// must not hold on to its pointer.
port_result port_render(machine_context* ctx, uint32_t canvas_width, uint32_t canvas_height) {
    port_module* m = port_active_module(ctx);
    if (m == nullptr) return port_not_active;
    if (canvas_width == 0 || canvas_height == 0) return port_invalid_argument;
    port_frame canvas{};
    canvas.abi = port_module_abi;
    canvas.canvas_width = canvas_width;
    canvas.canvas_height = canvas_height;
    port_begin_callbacks(m);
    const port_module_descriptor* d = m->descriptor;
    if (d->on_render != nullptr) d->on_render(d->user_data, &m->module_api, &canvas);
    for (uint64_t i = 0; i < m->activated_extensions; ++i) {
        const port_module_descriptor* e = m->extensions[i];
        if (e->on_render != nullptr) e->on_render(e->user_data, &m->extension_api, &canvas);
    }
    // A module may have written the count itself; whoever reads the canvas
    // after this indexes at most the 128 commands there are.
    canvas.command_count = std::min<uint64_t>(canvas.command_count, port_frame_capacity);
    m->status.renders += 1;
    m->status.last_command_count = canvas.command_count;
    // Stored only after the drawing is done: a state file written from inside on_render still
    // shows the previous canvas and render count.
    m->frame = canvas;
    // Runs inside the callback bracket, so a deactivation asked for by the frame receiver also
    // waits until the instance is no longer needed.
    if (m->options.on_frame != nullptr) m->options.on_frame(m->options.user_data, &canvas);
    // Has to come last, since it may free the instance.
    port_end_callbacks(ctx, m);
    return port_ok;
}

// Builds the whole text in memory before touching the disk, and answers false when no module is
// active or the path is empty. Before the first render the stored frame is all zero, which gives a
// 0 by 0 canvas with no commands.
bool port_write_state_json(machine_context* ctx, const char* path) {
    const port_module* m = port_active_module(ctx);
    if (m == nullptr || path == nullptr || path[0] == '\0') return false;
    std::string json;
    append_head(json, m);
    append_extensions(json, m);
    append_frame(json, m->frame);
    return replace_file_with(path, json.data(), json.size());
}
