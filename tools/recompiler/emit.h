// Writing the generated sources: one file per unit (entry stubs, region
// functions) and the page dispatchers with the page table.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "program.h"

namespace rc {

// What a taken transfer does: continue at the target's block, call a stub
// (the whole chain returns when it returns), or return to the dispatch loop.
struct transfer_decision {
    transfer_form form = transfer_form::ret;
    int stub = -1;
    transfer_form intended = transfer_form::ret;   // what the rules give, before the backward rule
    bool downgraded = false;   // the rules asked for a nested call on a jump that is not ahead
};

// The bank whose translation a transfer of region `r` to `target` reaches
// natively: bank 0 below 0x4000; from 0x4000 to 0x7FFF the region's own bank,
// or bank 1 from bank-0 and high-RAM code when the program assumes it; none
// for RAM, I/O and high RAM.
std::optional<uint16_t> target_bank(const program& p, const region& r, uint16_t target);

transfer_decision decide_transfer(const program& p, const region& r, const instruction& ins);

struct output_file {
    std::string name;      // relative to the output directory
    std::string text;
};

// The name of a unit's file.
std::string unit_file_name(int unit);

// A deliberate fault, to prove that a check which runs translated code
// finds a mistranslated jump: in `unit`, the first conditional jump whose
// taken path goes to a label of its own function goes to the label of the
// next instruction instead (the pc it stores is still the target).
struct jump_fault {
    int unit = -1;
    std::string site;   // written: the region and the jump's address; empty when no jump of the unit fits
};

// Every file of the translation: the units, then the dispatcher files. With
// `compiled_units`, the other units are written as entry stubs that run
// nothing (their code runs in the interpreter); the dispatchers are the same.
// With `fault`, one jump of its unit is written wrong (see jump_fault).
std::vector<output_file> emit_program(const program& p,
                                      const std::optional<std::set<int>>& compiled_units = std::nullopt,
                                      jump_fault* fault = nullptr);

// The table of the image bytes that the translation runs as instructions
// ("code_spans.cpp"): the bytes of every case of the compiled units' regions
// in ROM (high-RAM regions are not in the image), as image-offset spans in
// ascending order, merged where they overlap or touch. The data-mod loader
// reads it to say which patches translated code does not see. It is data
// only: the units and dispatchers are the same with or without it.
output_file emit_code_spans(const program& p, const std::optional<std::set<int>>& compiled_units = std::nullopt);

// One region function, for tests.
std::string emit_region(const program& p, int region_index, jump_fault* fault = nullptr);

}  // namespace rc
