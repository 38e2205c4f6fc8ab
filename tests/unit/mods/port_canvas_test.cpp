// Port canvas and port-state file: the add operations and their limits, a
// render through module and extensions, and the JSON file with its escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mods_fixture.h"

namespace {

using namespace mods_test;

// Builds a zeroed frame with no commands and abi 3, the value the add functions insist on.
port_frame empty_frame() {
    port_frame frame{};
    frame.abi = 3;
    frame.canvas_width = 160;
    frame.canvas_height = 144;
    return frame;
}

TEST(PortCanvas, AddsUpTo128Commands) {
    port_frame frame = empty_frame();
    // Panels and texts share one limit, so 127 panels leave room for exactly one text.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(port_frame_add_panel(&frame, i, 0, 1, 1, 0));
    EXPECT_TRUE(port_frame_add_text(&frame, 0, 0, 0, "last"));
    EXPECT_EQ(frame.command_count, 128u);
    // At 128 commands both kinds are refused, and the count must not move past the last slot.
    EXPECT_FALSE(port_frame_add_panel(&frame, 0, 0, 1, 1, 0));
    EXPECT_FALSE(port_frame_add_text(&frame, 0, 0, 0, "more"));
    EXPECT_EQ(frame.command_count, 128u);
}

TEST(PortCanvas, RefusedCommandsLeaveTheFrameUnchanged) {
    port_frame frame = empty_frame();
    // A zero width and a negative height are each enough to have a panel refused.
    EXPECT_FALSE(port_frame_add_panel(&frame, 0, 0, 0, 5, 1));
    EXPECT_FALSE(port_frame_add_panel(&frame, 0, 0, 5, -1, 1));
    EXPECT_FALSE(port_frame_add_text(&frame, 0, 0, 1, nullptr));
    EXPECT_FALSE(port_frame_add_panel(nullptr, 0, 0, 1, 1, 1));
    // A frame of another abi is refused even with good arguments; the value is put back so that
    // the add further down can succeed.
    frame.abi = 2;
    EXPECT_FALSE(port_frame_add_panel(&frame, 0, 0, 1, 1, 1));
    frame.abi = 3;
    EXPECT_EQ(frame.command_count, 0u);
    // Only sizes are restricted, so a panel may start left of the canvas. That it lands in slot 0
    // shows the refused calls used up no slot.
    EXPECT_TRUE(port_frame_add_panel(&frame, -50, 0, 10, 10, 0x11223344));
    const port_frame_command& c = frame.commands[0];
    EXPECT_EQ(c.type, 0u);
    EXPECT_EQ(c.x, -50);
    EXPECT_EQ(c.width, 10);
    EXPECT_EQ(c.color_rgba, 0x11223344u);
    EXPECT_EQ(c.text[0], '\0');
}

TEST(PortCanvas, TextIsCutTo127Bytes) {
    port_frame frame = empty_frame();
    // Of these 200 characters 127 are kept. Comparing through std::string also needs the
    // terminating zero to be in place after the cut.
    const std::string long_text(200, 'w');
    ASSERT_TRUE(port_frame_add_text(&frame, 3, 4, 5, long_text.c_str()));
    // An empty text is a valid command, unlike a null one.
    ASSERT_TRUE(port_frame_add_text(&frame, 0, 0, 0, ""));
    const port_frame_command& c = frame.commands[0];
    EXPECT_EQ(c.type, 1u);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(std::string(c.text), long_text.substr(0, 127));
    EXPECT_EQ(frame.commands[1].type, 1u);
    EXPECT_EQ(frame.commands[1].text[0], '\0');
}

// ---------------------------------------------------------------------------

struct renderer {
    // Holds a quote, a backslash and a tab, the characters whose handling the state file test
    // checks.
    std::string text = "say \"hi\"\\\tnow";
    int frames_seen = 0;
    uint64_t commands_seen = 0;
};
// Global because the render functions and the frame sink ignore their user pointer. It outlives a
// single test, so SetUp resets it.
renderer drawing;

void module_render(void*, const port_host_api*, port_frame* frame) {
    port_frame_add_panel(frame, 1, 2, 30, 40, 0xFF0000FF);
    port_frame_add_text(frame, 5, 6, 7, drawing.text.c_str());
}

// Draws only if its api has no policy service. The third command of a render is therefore proof
// that extensions get the reduced api and not the module's.
void extension_render(void*, const port_host_api* api, port_frame* frame) {
    if (api->apply_policy == nullptr) port_frame_add_panel(frame, -3, -4, 1, 1, 9);
}

// Serves as the frame sink of the options, recording how often a frame arrived and how many
// commands the last one had.
void note_frame(void*, const port_frame* frame) {
    drawing.frames_seen += 1;
    drawing.commands_seen = frame->command_count;
}

// Filled by SetUp and kept global because an extension is found through a getter that takes no
// arguments.
port_module_descriptor extension_descriptor;
const port_module_descriptor* get_extension() {
    return &extension_descriptor;
}

// Activates nothing by itself: each test chooses between the module alone and the module with its
// extension. The image is declared before the context, which is built from it.
class PortState : public testing::Test {
protected:
    std::vector<uint8_t> image = make_image(2);
    context_ptr ctx = make_context(image);
    std::string digest;
    // The quote and the backslash must come out escaped in the JSON file, as panel\"x\\y.
    std::string module_id = "panel\"x\\y";
    // Only the addresses matter: the manifest needs two references that are not null.
    int references[2] = {};
    port_module_descriptor module{};
    port_manifest manifest{};
    port_options options{};
    port_extension_entry entry{};
    port_extension_table table{};
    temp_dir dir;

    void SetUp() override {
        ASSERT_TRUE(ctx);
        drawing = {};
        char text[sha256_hex_capacity];
        sha256_hex(image.data(), image.size(), text);
        digest = text;
        module = {3, module_id.c_str(), 4, 0, digest.c_str(), image.size(), nullptr,
                  nullptr, nullptr, nullptr, nullptr, module_render};
        // Id, version 2 and priority 8 are repeated in the table entry below, and registration
        // compares the two.
        extension_descriptor = {1, "ext.one", 2, 8, digest.c_str(), image.size(), nullptr,
                                nullptr, nullptr, nullptr, nullptr, extension_render};
        manifest = {3, &references[0], &references[1], digest.c_str(), image.size()};
        // Not headless, with a log sink that drops its messages and note_frame as the receiver of
        // finished frames.
        options = {3, 0, nullptr, [](void*, uint32_t, const char*, const char*) {}, note_frame};
        entry = {get_extension, "ext.one", 2, 8};
        table = {1, 1, &entry};
    }

    std::string read_text(const std::string& path) {
        const std::vector<uint8_t> bytes = read_bytes(path);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(PortState, RenderWithoutModuleOrWithZeroSize) {
    // The size is good here, so result 6 can only come from the missing module; with a module
    // active, a zero size gives 1.
    EXPECT_EQ(port_render(ctx.get(), 160, 144), 6);
    ASSERT_EQ(port_activate(ctx.get(), &module, &manifest, &options), 0);
    EXPECT_EQ(port_render(ctx.get(), 160, 0), 1);
    EXPECT_EQ(port_render(ctx.get(), 0, 144), 1);
    // A refused render is not counted and does not reach the frame sink.
    EXPECT_EQ(port_get_status(ctx.get()).renders, 0u);
    EXPECT_EQ(drawing.frames_seen, 0);
}

TEST_F(PortState, RenderCollectsModuleThenExtensions) {
    ASSERT_EQ(port_activate_with_extensions(ctx.get(), &module, &manifest, &options, &table), 0);
    ASSERT_EQ(port_render(ctx.get(), 160, 144), 0);
    const port_status status = port_get_status(ctx.get());
    EXPECT_EQ(status.renders, 1u);
    EXPECT_EQ(status.last_command_count, 3u);
    EXPECT_EQ(drawing.frames_seen, 1);
    EXPECT_EQ(drawing.commands_seen, 3u);
    // The instance keeps the last frame after the render, and the state file is written from it.
    const port_frame& kept = port_active_module(ctx.get())->frame;
    EXPECT_EQ(kept.canvas_width, 160u);
    EXPECT_EQ(kept.commands[0].type, 0u);
    EXPECT_EQ(kept.commands[1].type, 1u);
    EXPECT_EQ(kept.commands[2].x, -3) << "the extension's command comes after the module's";

    // The change is made after activation and still takes effect, so the host reads the
    // descriptors at each render. A missing callback is no error, and the count of 0 shows that
    // the old commands were cleared.
    module.on_render = nullptr;
    extension_descriptor.on_render = nullptr;
    ASSERT_EQ(port_render(ctx.get(), 10, 10), 0);
    EXPECT_EQ(port_get_status(ctx.get()).renders, 2u);
    EXPECT_EQ(port_get_status(ctx.get()).last_command_count, 0u);
}

TEST_F(PortState, FileBeforeAnyRender) {
    ASSERT_EQ(port_activate(ctx.get(), &module, &manifest, &options), 0);
    const std::string path = dir.file("state.json");
    ASSERT_TRUE(port_write_state_json(ctx.get(), path.c_str()));
    // The whole text is compared, so key order and spacing are fixed too. Before a render the
    // canvas is 0 by 0, and the empty command list still takes two lines.
    const std::string expected =
        "{\n"
        "  \"schema\": \"velvetrun.port-state\",\n"
        "  \"version\": 3,\n"
        "  \"module_id\": \"panel\\\"x\\\\y\",\n"
        "  \"module_version\": 4,\n"
        "  \"active\": true,\n"
        "  \"headless\": false,\n"
        "  \"input_events\": 0,\n"
        "  \"updates\": 0,\n"
        "  \"renders\": 0,\n"
        "  \"last_command_count\": 0,\n"
        "  \"input_captured\": false,\n"
        "  \"extensions\": [],\n"
        "  \"frame\": {\n"
        "    \"canvas_width\": 0,\n"
        "    \"canvas_height\": 0,\n"
        "    \"commands\": [\n"
        "    ]\n"
        "  }\n"
        "}\n";
    EXPECT_EQ(read_text(path), expected);
}

TEST_F(PortState, FileAfterARender) {
    ASSERT_EQ(port_activate_with_extensions(ctx.get(), &module, &manifest, &options, &table), 0);
    ASSERT_EQ(port_render(ctx.get(), 160, 144), 0);
    const std::string path = dir.file("state.json");
    ASSERT_TRUE(port_write_state_json(ctx.get(), path.c_str()));
    const std::string text = read_text(path);
    EXPECT_NE(text.find("  \"renders\": 1,\n  \"last_command_count\": 3,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"extensions\": [{\"id\":\"ext.one\",\"version\":2,\"priority\":8}],\n"),
              std::string::npos)
        << text;
    // The tab of the text is dropped while quotes and backslash are escaped. Colours are written
    // in decimal, so 0xFF0000FF becomes 4278190335, and only text commands have a "text" key.
    const std::string commands =
        "    \"canvas_width\": 160,\n"
        "    \"canvas_height\": 144,\n"
        "    \"commands\": [\n"
        "      {\"type\":\"panel\",\"x\":1,\"y\":2,\"width\":30,\"height\":40,\"color_rgba\":4278190335},\n"
        "      {\"type\":\"text\",\"x\":5,\"y\":6,\"width\":0,\"height\":0,\"color_rgba\":7,"
        "\"text\":\"say \\\"hi\\\"\\\\now\"},\n"
        "      {\"type\":\"panel\",\"x\":-3,\"y\":-4,\"width\":1,\"height\":1,\"color_rgba\":9}\n"
        "    ]\n"
        "  }\n"
        "}\n";
    EXPECT_NE(text.find(commands), std::string::npos) << text;
    // The file is first written under this temporary name, which must be gone after a successful
    // write.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-v1"));
}

// Claims 100000 commands without adding one, as a faulty module could.
void overstate_count(void*, const port_host_api*, port_frame* frame) {
    frame->command_count = 100000;
}

TEST_F(PortState, ACountWrittenPastTheCanvasIsBounded) {
    module.on_render = overstate_count;
    ASSERT_EQ(port_activate(ctx.get(), &module, &manifest, &options), 0);
    ASSERT_EQ(port_render(ctx.get(), 8, 8), 0);
    // The count is cut to 128 before both the status and the frame sink see it.
    EXPECT_EQ(port_get_status(ctx.get()).last_command_count, 128u);
    EXPECT_EQ(drawing.commands_seen, 128u);
    // Overstates the kept frame after the render, so the file writer has to apply the limit
    // itself.
    port_active_module(ctx.get())->frame.command_count = 100000;
    const std::string path = dir.file("state.json");
    ASSERT_TRUE(port_write_state_json(ctx.get(), path.c_str()));
    const std::string text = read_text(path);
    size_t lines = 0;
    // Each command object starts with this key, so the number of matches is the number of commands
    // written.
    for (size_t at = text.find("{\"type\""); at != std::string::npos; at = text.find("{\"type\"", at + 1)) ++lines;
    EXPECT_EQ(lines, 128u);
}

TEST_F(PortState, RefusedWritesCreateNothing) {
    const std::string path = dir.file("state.json");
    EXPECT_FALSE(port_write_state_json(ctx.get(), path.c_str())) << "no module";
    ASSERT_EQ(port_activate(ctx.get(), &module, &manifest, &options), 0);
    EXPECT_FALSE(port_write_state_json(ctx.get(), ""));
    EXPECT_FALSE(port_write_state_json(ctx.get(), nullptr));
    // Neither the file nor its temporary may be left behind by a refused call.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A failed write keeps the previous file whole.
    ASSERT_TRUE(port_write_state_json(ctx.get(), path.c_str()));
    const std::string before = read_text(path);
    // A directory that is not empty now occupies the temporary name, so the write fails before the
    // finished file is replaced.
    std::filesystem::create_directories(path + ".tmp-v1/blocker");
    EXPECT_FALSE(port_write_state_json(ctx.get(), path.c_str()));
    EXPECT_EQ(read_text(path), before);
}

}  // namespace
