// The manifest-shaped image: an image of the game's size and header whose
// every region holds valid SM83 code laid out as the manifest and its check
// data describe the game (instruction starts where entries, seeds, chains,
// transfer sites, routes and listed cases lie; no instruction start where
// the check data says there is none; path ends where a region's walk must
// stop), filled elsewhere with instructions drawn from the check data's
// histograms. It lets the whole translation be built, compiled and run at
// the game's scale without the game image.
#pragma once

#include <cstdint>
#include <string>

#include "expect.h"
#include "manifest.h"
#include "program.h"

namespace rc {

// What the layout could and could not honour.
struct shaped_figures {
    size_t required_starts = 0;   // addresses fixed as instruction starts
    size_t conflicts = 0;         // fixed starts or non-starts the layout had to give up
    size_t blocks = 0;            // stretches of code that end in a path end
    size_t reach_jumps = 0;       // conditional jumps added so that a walk reaches a stretch
    size_t unreached = 0;         // stretches that no walk start and no jump reaches
    size_t overlapping = 0;       // jumps into the middle of another instruction
    size_t unused_sites = 0;      // unused opcodes placed where their region's rule takes them
};

// Builds the image for the manifest `m` and its check data `e`. The same
// seed gives the same image.
bool shaped_image(const manifest& m, const expect_data& e, uint64_t seed, image& out, shaped_figures& figures,
                  std::string& error);

}  // namespace rc
