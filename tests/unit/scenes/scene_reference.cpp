/*
 * Replays a scene cartridge's command list into a plain model of video memory, palettes and
 * registers, then works out the picture from that model pixel by pixel. load_scene reads one
 * opcode at a time, and its helpers take their operands from the same reader, so a command must
 * consume exactly its own bytes or the next opcode is misread. render then resolves background,
 * sprite, priority and colour for each pixel. One set of registers serves the whole frame, so a
 * change in mid-picture cannot be expressed.
 */
#include "scene_reference.h"

#include <cstring>

namespace scene_ref {

namespace {

constexpr size_t commands_at = 0x0400;
constexpr size_t header_cgb_flag = 0x143;

// The fixed colours of the DMG model, lightest first (RGB555).
constexpr uint16_t dmg_colors[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};
// Compatibility mode, default colourisation: background palette 0 and both
// sprite palettes, indexed by shade.
constexpr uint16_t compat_bg_colors[4] = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
constexpr uint16_t compat_obj_colors[4] = {0x7FFF, 0x421F, 0x1CF2, 0x0000};

// A cursor whose failure sticks: a read past the end gives 0 and clears ok, so callers may read
// several operands and test once.
struct reader {
    const std::vector<uint8_t>& image;
    size_t at;
    bool ok = true;
    uint8_t byte() {
        if (at >= image.size()) {
            ok = false;
            return 0;
        }
        return image[at++];
    }
    uint16_t word() {
        // Read in its own statement because the operands of | have no fixed evaluation order;
        // bytes 34 12 give 0x1234.
        uint8_t lo = byte();
        return uint16_t(lo | (byte() << 8));
    }
};

// Where a byte written at `dest` in `bank` lands in the model.
uint8_t* target(scene* s, uint16_t dest, uint8_t bank) {
    if (dest >= 0x8000 && dest < 0xA000 && bank < 2) return &s->vram[bank][dest - 0x8000];
    if (dest >= 0xFE00 && dest < 0xFEA0) return &s->oam[dest - 0xFE00];
    return nullptr;
}

bool run_block(reader& r, scene* s, bool fill, std::string* error) {
    uint16_t dest = r.word();
    uint8_t bank = r.byte();
    uint16_t count = r.word();
    uint8_t value = fill ? r.byte() : 0;
    // The source operand is an offset from the start of the image, read through a second cursor so
    // that r stays on the command list.
    reader source{r.image, size_t(fill ? 0 : r.word())};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = target(s, uint16_t(dest + i), bank);
        if (!p) {
            *error = "command writes outside VRAM and OAM";
            return false;
        }
        *p = fill ? value : source.byte();
    }
    return r.ok && source.ok;
}

bool run_palettes(reader& r, uint8_t* ram) {
    uint8_t count = r.byte();
    reader source{r.image, r.word()};
    for (uint8_t i = 0; i < count; ++i) ram[i & 63] = source.byte();
    return r.ok && source.ok;
}

struct bg_sample {
    uint8_t color;  // raw colour index 0-3
    uint8_t attr;   // CGB map attributes, 0 outside CGB mode
};

// For tall sprites row runs to 15 and reads on into the next tile, which follows 16 bytes later.
uint8_t tile_pixel(const scene& s, int bank, uint16_t address, int row, int col) {
    const uint8_t* data = &s.vram[bank][address - 0x8000 + row * 2];
    int bit = 7 - col;
    return uint8_t(((data[0] >> bit) & 1) | (((data[1] >> bit) & 1) << 1));
}

bg_sample background_at(const scene& s, int x, int y) {
    uint8_t lcdc = s.regs[0x40];
    // In CGB mode LCDC bit 0 does not blank the background; pixel_color uses it for priority
    // instead.
    bool bg_on = s.cgb || (lcdc & 0x01);
    if (!bg_on) return {0, 0};
    uint8_t wy = s.regs[0x4A], wx = s.regs[0x4B];
    // WX 7 is the left edge, so WX 166 leaves the window just the last column, x 159.
    bool window = (lcdc & 0x20) && wx <= 166 && y >= wy && x >= int(wx) - 7;
    int px, py;
    uint16_t map;
    if (window) {
        px = x - (int(wx) - 7);
        py = y - wy;  // a static window is drawn on every line from WY on
        map = (lcdc & 0x40) ? 0x9C00 : 0x9800;
    } else {
        px = (x + s.regs[0x43]) & 0xFF;
        py = (y + s.regs[0x42]) & 0xFF;
        map = (lcdc & 0x08) ? 0x9C00 : 0x9800;
    }
    int cell = (map - 0x8000) + (py / 8) * 32 + px / 8;
    uint8_t tile = s.vram[0][cell];
    uint8_t attr = s.cgb ? s.vram[1][cell] : 0;
    int row = py % 8, col = px % 8;
    if (attr & 0x40) row = 7 - row;
    if (attr & 0x20) col = 7 - col;
    // Signed numbering is centred on 0x9000: tile 0x80 is -128 and lies at 0x8800, tile 0x7F at
    // 0x97F0.
    uint16_t address = (lcdc & 0x10) ? uint16_t(0x8000 + tile * 16) : uint16_t(0x9000 + int8_t(tile) * 16);
    return {tile_pixel(s, (attr & 0x08) ? 1 : 0, address, row, col), attr};
}

struct sprite_sample {
    bool found;
    uint8_t color;
    uint8_t attr;
};

// The first ten OAM entries that cover line y.
std::vector<int> line_sprites(const scene& s, int y) {
    // X is not looked at, so a sprite off the side of the screen still uses up one of the ten
    // places.
    int height = (s.regs[0x40] & 0x04) ? 16 : 8;
    std::vector<int> out;
    for (int i = 0; i < 40 && out.size() < 10; ++i) {
        int top = s.oam[i * 4] - 16;
        if (y >= top && y < top + height) out.push_back(i);
    }
    return out;
}

sprite_sample sprite_at(const scene& s, const std::vector<int>& line, int x, int y) {
    sprite_sample best{false, 0, 0};
    if (!(s.regs[0x40] & 0x02)) return best;
    int height = (s.regs[0x40] & 0x04) ? 16 : 8;
    bool by_oam_order = s.cgb && !(s.regs[0x6C] & 1);
    int best_x = 0;
    for (int i : line) {
        const uint8_t* o = &s.oam[i * 4];
        int left = o[1] - 8;
        if (x < left || x >= left + 8) continue;
        int row = y - (o[0] - 16), col = x - left;
        // The flip spans the full height, so in a tall sprite it also swaps the two tiles: row 2
        // becomes 13.
        if (o[3] & 0x40) row = height - 1 - row;
        if (o[3] & 0x20) col = 7 - col;
        uint8_t tile = height == 16 ? (o[2] & 0xFE) : o[2];
        int bank = (s.cgb && (o[3] & 0x08)) ? 1 : 0;
        uint8_t color = tile_pixel(s, bank, uint16_t(0x8000 + tile * 16), row, col);
        // A transparent pixel claims nothing, so a sprite of lower priority can show through it.
        if (color == 0) continue;
        // Entries come in OAM order, so a later one wins only by a smaller X.
        if (best.found && (by_oam_order || left >= best_x)) continue;
        best = {true, color, o[3]};
        best_x = left;
    }
    return best;
}

uint16_t palette_color(const uint8_t* ram, int palette, int color) {
    int at = (palette * 4 + color) * 2;
    return uint16_t(ram[at] | (ram[at + 1] << 8));
}

// Red is in the low five bits; each channel is scaled with truncation, so 31 gives 255 and 16
// gives 131.
uint32_t to_argb(uint16_t c) {
    uint32_t r = (c & 31) * 255 / 31, g = ((c >> 5) & 31) * 255 / 31, b = ((c >> 10) & 31) * 255 / 31;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

uint16_t pixel_color(const scene& s, const std::vector<int>& line, int x, int y) {
    bg_sample bg = background_at(s, x, y);
    sprite_sample spr = sprite_at(s, line, x, y);
    bool show = spr.found;
    // Background colour 0 never hides a sprite. In CGB mode a clear LCDC bit 0 puts sprites on
    // top; otherwise bit 7 of either attribute hides them.
    if (show && bg.color != 0) {
        if (s.cgb) show = !(s.regs[0x40] & 0x01) || !((bg.attr & 0x80) || (spr.attr & 0x80));
        else show = !(spr.attr & 0x80);
    }
    if (s.cgb) {
        return show ? palette_color(s.obj_palettes, spr.attr & 7, spr.color)
                    : palette_color(s.bg_palettes, bg.attr & 7, bg.color);
    }
    uint8_t reg = show ? s.regs[(spr.attr & 0x10) ? 0x49 : 0x48] : s.regs[0x47];
    uint8_t color = show ? spr.color : bg.color;
    // Two bits per colour index, lowest first: with 0x1B, colour 0 becomes shade 3 and colour 1
    // shade 2.
    uint8_t shade = (reg >> (2 * color)) & 3;
    if (s.compat) return show ? compat_obj_colors[shade] : compat_bg_colors[shade];
    return dmg_colors[shade];
}

}  // namespace

// Expects a fresh scene and an empty error string; compat is left for the caller to set.
bool load_scene(const std::vector<uint8_t>& image, scene* out, std::string* error) {
    if (image.size() <= commands_at) {
        *error = "image too small for a scene";
        return false;
    }
    out->cgb = (image[header_cgb_flag] & 0x80) != 0;
    reader r{image, commands_at};
    for (int commands = 0; commands < 4096; ++commands) {
        uint8_t op = r.byte();
        bool ok = r.ok;
        switch (op) {
        case 0: return ok;
        case 6: return ok;  // the cartridge's own code follows; the picture is complete
        case 1: ok = run_block(r, out, false, error); break;
        case 2: ok = run_block(r, out, true, error); break;
        case 3: {
            uint8_t reg = r.byte();
            out->regs[reg & 0x7F] = r.byte();
            ok = r.ok;
            break;
        }
        case 4: ok = run_palettes(r, out->bg_palettes); break;
        case 5: ok = run_palettes(r, out->obj_palettes); break;
        default: *error = "unknown command " + std::to_string(op); return false;
        }
        if (!ok) {
            // run_block may already have given a more precise message, which is kept.
            if (error->empty()) *error = "command list runs past the image";
            return false;
        }
    }
    *error = "command list has no end";
    return false;
}

std::vector<uint32_t> render(const scene& s) {
    std::vector<uint32_t> frame(160 * 144);
    for (int y = 0; y < 144; ++y) {
        // The choice depends on y alone, so one list serves all 160 pixels of the line.
        std::vector<int> line = line_sprites(s, y);
        for (int x = 0; x < 160; ++x) frame[y * 160 + x] = to_argb(pixel_color(s, line, x, y));
    }
    return frame;
}

}  // namespace scene_ref
