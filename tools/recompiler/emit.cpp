// Generated code reads like its template: one block per instruction, a short
// comment with the guest address and the instruction, the safepoint after it
// and the continuation.
#include "emit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

namespace rc {
namespace {

// The safepoint after every instruction that does not end the region's run.
const char* const safepoint_test = "if (gen_is_stopped(ctx) || ctx->single_step) return 1;\n";

std::string label(uint16_t address) {
    return formatted("L_%04x", address);
}

std::string page_hex(int page) {
    return formatted("%02x", static_cast<unsigned>(page));
}

bool is_conditional(flow k) {
    return k == flow::jr_cc || k == flow::jp_cc || k == flow::call_cc || k == flow::ret_cc;
}

// The not-taken path of a conditional transfer: the short cycle count.
std::string not_taken(const instruction& ins) {
    int cycles = 8;
    if (ins.info->kind == flow::jp_cc || ins.info->kind == flow::call_cc) cycles = 12;
    return "jump_timed(ctx, " + hex4(ins.next()) + ", " + std::to_string(cycles) + ");";
}

bool unconditional_jump(const instruction& ins) {
    return ins.info->kind == flow::jr || ins.info->kind == flow::jp;
}

uint8_t nest_bit(const instruction& ins) {
    if (ins.jumps()) return nest_jump;
    return ins.info->kind == flow::rst ? nest_rst : nest_call;
}

// Whether an instruction writes through a register pair or the stack
// pointer (any address), or to a constant address of the cartridge
// controller or the OAM DMA register: after it the CPU may fetch other code
// than the region's.
bool may_move_code(const instruction& ins) {
    if (ins.prefixed) return (ins.bytes[1] & 7) == 6 && (ins.bytes[1] >> 6) != 1;   // (HL), not BIT
    uint16_t nn = static_cast<uint16_t>(ins.bytes[1] | ins.bytes[2] << 8);
    switch (ins.opcode()) {
    case 0x02: case 0x12: case 0x22: case 0x32: case 0x34: case 0x35: case 0x36:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77: case 0xE2:
    case 0xC5: case 0xD5: case 0xE5: case 0xF5:
        return true;
    case 0xE0: return ins.bytes[1] == 0x46;
    case 0xEA: return nn < 0x8000 || nn == 0xFF46;
    case 0x08: return nn < 0x8000 || nn == 0xFF45 || nn == 0xFF46;
    default: return ins.calls();   // CALL and RST push the return address
    }
}

bool return_target(const program& p, const region& r, const instruction& ins) {
    return ins.info->kind != flow::rst && (p.return_targets.count(ins.target) || r.return_targets.count(ins.target));
}

// The stub a nested call of `ins` goes to by the region's rules, or -1.
int automatic_stub(const program& p, const region& r, const instruction& ins, uint16_t bank) {
    bool by_entry = ins.jumps() ? r.policy.jump_target_entry : r.policy.call_target_entry;
    int s = by_entry ? p.stub_at_entry(bank, ins.target) : p.routed_stub(bank, ins.target);
    bool own_entry = ins.jumps() && !r.policy.link && s >= 0 && p.stubs[s].entry == ins.target &&
                     s == p.routed_stub(r.space.bank, ins.address);
    return own_entry && !r.policy.own_entry_calls ? -1 : s;
}

// A region of more cases than this is written as a dispatching function and
// parts of about part_cases cases each: the compiler's time grows faster
// than the size of one function, and parts keep it near linear (a region of
// 10,000 cases compiles in about three quarters of the time with parts of
// 64 cases than of 256). A part begins only where no native branch of the
// region crosses from one side to the other, so that no loop pays the way
// through the dispatching function on every turn (up to max_part_cases
// cases; a longer part is cut whatever crosses).
constexpr size_t max_single_function_cases = 512;
constexpr size_t part_cases = 64;
constexpr size_t max_part_cases = 256;

// What a part returns besides a region result: go on at pc in the part that
// holds it, or pc is no case of this part.
constexpr int result_other_part = 2;
constexpr int result_not_in_part = 3;

struct region_writer {
    using case_iterator = std::map<uint16_t, instruction>::const_iterator;
    const program& p;
    const region& r;
    std::ostringstream out;
    case_iterator part_begin{}, part_end{};   // the cases of the function being written
    bool split = false;
    jump_fault* fault = nullptr;              // a deliberate fault still to write, or null

    // A case whose block is in the function being written.
    bool here(uint16_t address) const {
        if (!r.cases.count(address)) return false;
        if (!split) return true;
        return address >= part_begin->first && (part_end == r.cases.end() || address < part_end->first);
    }

    // The ROM bank whose mapping at 0x4000-0x7FFF the region's code needs: 0
    // for code below 0x4000 and for high-RAM code.
    uint16_t code_bank() const { return r.space.hram ? 0 : r.space.bank; }

    // After the safepoint of a write that may move the code the CPU fetches:
    // return when it did.
    void code_check(const instruction& ins, const std::string& in) {
        if (r.space.hram || !may_move_code(ins)) return;
        out << in << "if (gen_code_moved(ctx, " << hex4(code_bank()) << ")) return 1;\n";
    }

    // Before a nested call from code below 0x4000 (or in high RAM) to a stub of
    // 0x4000-0x7FFF: the stub's bank must be the one mapped.
    void bank_check(int stub, const std::string& in) {
        const region& callee = p.regions[p.stubs[stub].region];
        if (code_bank() != 0 || callee.space.hram || callee.space.bank == 0 || p.stubs[stub].entry < 0x4000) return;
        out << in << "if (ctx->rom_bank != " << hex4(callee.space.bank) << ") return 1;\n";
    }

    // The label a taken jump goes to: its target's, or, for the deliberate
    // fault, the next instruction's.
    uint16_t goto_target(const instruction& ins) {
        bool faulty = fault && fault->site.empty() && is_conditional(ins.info->kind) && ins.jumps() &&
                      ins.next() != ins.target && here(ins.next());
        if (!faulty) return ins.target;
        fault->site = r.name + " at " + hex4(ins.address);
        return ins.next();
    }

    // Leaving the function for a case of this region elsewhere.
    std::string leave() const {
        return split ? "return " + std::to_string(result_other_part) + ";" : "return 0;";
    }

    // The end of a taken transfer, `depth` levels inside the block.
    void transfer(const instruction& ins, int depth, std::optional<uint16_t> laid_out_next) {
        std::string in(4 * (depth + 1), ' ');
        transfer_decision d = decide_transfer(p, r, ins);
        switch (d.form) {
        case transfer_form::go_to:
            out << in << safepoint_test;
            if (!here(ins.target)) {
                out << in << leave() << "\n";
            } else if (depth > 0 || laid_out_next != ins.target) {
                uint16_t to = goto_target(ins);
                out << in << "goto " << label(to) << ";";
                if (to != ins.target) out << "  // deliberate fault: the target is " << label(ins.target);
                out << "\n";
            }
            break;
        case transfer_form::call:
            out << in << safepoint_test;
            code_check(ins, in);
            bank_check(d.stub, in);
            out << in << "return " << p.stubs[d.stub].name << "(ctx);\n";
            break;
        case transfer_form::call_unchecked:
            out << in << "if (ctx->single_step) return 1;\n";
            code_check(ins, in);
            bank_check(d.stub, in);
            out << in << "return " << p.stubs[d.stub].name << "(ctx);\n";
            break;
        default:
            out << in << "return 0;\n";
            break;
        }
    }

    // After the block of `ins`: on to `next`, by falling into the block laid
    // out after it, by a jump to its block, or by a return when this region
    // has no block there.
    void continue_at(uint16_t next, std::optional<uint16_t> laid_out_next, const instruction* written = nullptr) {
        out << "    " << safepoint_test;
        if (written) code_check(*written, "    ");
        if (!r.cases.count(next)) {
            out << "    return 0;\n";
        } else if (!here(next)) {
            out << "    " << leave() << "\n";
        } else if (laid_out_next != next) {
            out << "    goto " << label(next) << ";\n";
        }
    }

    void block(const instruction& ins, std::optional<uint16_t> laid_out_next) {
        out << label(ins.address) << ":  // " << hex4(ins.address) << " " << ins.text() << "\n";
        flow k = ins.info->kind;
        std::string body = fill_template(ins);
        if (k == flow::unused && r.decl.unused_kind == unused_block::lockup) {
            // No progress of its own: the dispatch loop hands the address to
            // the interpreter.
            out << "    return 0;\n";
            return;
        }
        if (k == flow::breakpoint) {
            out << "    if (stop_on_test_breakpoint) { ctx->pc = " << hex4(ins.next())
                << "; raise_test_breakpoint(ctx); return 0; }\n";
        }
        if (is_conditional(k)) {
            out << "    if (" << condition_expression(ins.info->cond) << ") {\n        " << body << "\n";
            if (k == flow::ret_cc) {
                out << "        return 0;\n";
            } else {
                transfer(ins, 1, laid_out_next);
            }
            out << "    }\n    " << not_taken(ins) << "\n";
            continue_at(ins.next(), laid_out_next);
            return;
        }
        out << "    " << body << "\n";
        switch (k) {
        case flow::jr: case flow::jp: case flow::call: case flow::rst:
            transfer(ins, 0, laid_out_next);
            break;
        case flow::ret: case flow::reti: case flow::jp_hl: case flow::halt: case flow::stop:
            out << "    return 0;\n";
            break;
        default:
            continue_at(ins.next(), laid_out_next, &ins);
            break;
        }
    }

    void blocks(case_iterator begin, case_iterator end) {
        for (auto it = begin; it != end; ++it) {
            auto after = std::next(it);
            block(it->second, after == end ? std::nullopt : std::optional<uint16_t>(after->first));
        }
    }

    void case_switch(case_iterator begin, case_iterator end, const std::string& fallback) {
        out << "    switch (ctx->pc) {\n";
        for (auto it = begin; it != end; ++it) out << "    case " << hex4(it->first) << ": goto " << label(it->first) << ";\n";
        out << "    default: " << fallback << "\n    }\n";
    }

    // The switch default for a pc that is none of the region's cases: its
    // first block, or a return with nothing run.
    std::string other_pc(const std::string& first_label) const {
        return r.decl.default_kind == default_case::first ? "goto " + first_label + ";" : "return 0;";
    }

    void function() {
        out << "// " << r.name << ": bank " << r.space.bank << (r.space.hram ? " (high RAM)" : "") << ", "
            << r.cases.size() << " cases.\n";
        if (r.cases.size() > max_single_function_cases) {
            std::vector<case_iterator> starts = part_starts();
            if (starts.size() > 1) {
                split_function(starts);
                return;
            }
        }
        out << "static uint8_t " << r.name << "(machine_context* ctx) {\n    gen_hook_region_entry(ctx);\n";
        fetch_check();
        if (r.cases.empty()) {
            out << "    return 0;\n}\n\n";
            return;
        }
        case_switch(r.cases.begin(), r.cases.end(), other_pc(label(r.cases.begin()->first)));
        blocks(r.cases.begin(), r.cases.end());
        out << "}\n\n";
    }

    // While an OAM DMA is requested or runs, instruction fetches from the
    // cartridge go through the bus and its conflict rules: a region entered
    // then runs nothing and returns, and the dispatch loop hands the address
    // to the interpreter.
    void fetch_check() {
        if (!r.space.hram && !r.cases.empty()) out << "    if (!oam_dma_idle(ctx)) return 0;\n";
    }

    std::string part_name(size_t index) const { return r.name + "_part" + std::to_string(index); }

    // Where parts begin: every part_cases cases or at the first case after
    // that where no native branch crosses (at max_part_cases whatever
    // crosses), unless fewer than half a part's cases would follow.
    std::vector<case_iterator> part_starts() const {
        std::vector<uint16_t> addresses;
        for (const auto& [a, ins] : r.cases) addresses.push_back(a);
        // crossing[i]: native branches that begin to cross the line before case i.
        std::vector<int> crossing(addresses.size() + 1, 0);
        auto index_of = [&](uint16_t a) {
            return static_cast<size_t>(std::lower_bound(addresses.begin(), addresses.end(), a) - addresses.begin());
        };
        for (const auto& [a, ins] : r.cases) {
            if (!ins.jumps() || decide_transfer(p, r, ins).form != transfer_form::go_to) continue;
            size_t from = index_of(std::min(a, ins.target)), to = index_of(std::max(a, ins.target));
            crossing[from + 1] += 1;
            crossing[to + 1] -= 1;
        }
        std::vector<case_iterator> starts{r.cases.begin()};
        int open = 0;
        size_t since = 0;
        auto it = r.cases.begin();
        for (size_t i = 0; i < addresses.size(); ++i, ++it, ++since) {
            open += crossing[i];
            bool may_cut = open == 0 || since >= max_part_cases;
            if (i > 0 && since >= part_cases && may_cut && addresses.size() - i >= part_cases / 2) {
                starts.push_back(it);
                since = 0;
            }
        }
        return starts;
    }

    // The region function picks the part that holds pc (a table by pc) and
    // runs it; a part returns 2 to go on at pc in another part and 3 when pc
    // is no case of it (then the first part takes the region's default).
    void split_function(const std::vector<case_iterator>& starts) {
        for (size_t i = 0; i < starts.size(); ++i) out << "static uint8_t " << part_name(i) << "(machine_context* ctx);\n";
        uint16_t base = r.cases.begin()->first;
        size_t span = static_cast<size_t>(r.cases.rbegin()->first - base) + 1;
        out << "static uint8_t " << r.name << "(machine_context* ctx) {\n";
        out << "    static const uint16_t part_of[" << span << "] = {";
        size_t k = 0;
        for (size_t i = 0; i < span; ++i) {
            while (k + 1 < starts.size() && base + i >= starts[k + 1]->first) ++k;
            out << (i % 16 == 0 ? "\n        " : " ") << k << ",";
        }
        out << "\n    };\n    static uint8_t (*const part[" << starts.size() << "])(machine_context*) = {";
        for (size_t i = 0; i < starts.size(); ++i) out << (i % 4 == 0 ? "\n        " : " ") << part_name(i) << ",";
        out << "\n    };\n    gen_hook_region_entry(ctx);\n";
        fetch_check();
        out << "    uint8_t result;\n    do {\n"
            << "        uint16_t offset = uint16_t(ctx->pc - " << hex4(base) << ");\n"
            << "        result = part[offset < " << span << " ? part_of[offset] : 0](ctx);\n"
            << "        if (result == " << result_not_in_part << ") result = " << part_name(0) << "(ctx);\n"
            << "    } while (result == " << result_other_part << ");\n    return result;\n}\n\n";
        split = true;
        for (size_t i = 0; i < starts.size(); ++i) {
            part_begin = starts[i];
            part_end = i + 1 < starts.size() ? starts[i + 1] : r.cases.end();
            out << "static uint8_t " << part_name(i) << "(machine_context* ctx) {\n";
            std::string fallback = i == 0 ? other_pc(label(part_begin->first))
                                          : "return " + std::to_string(result_not_in_part) + ";";
            case_switch(part_begin, part_end, fallback);
            blocks(part_begin, part_end);
            out << "}\n\n";
        }
        split = false;
    }
};

std::string stub_declaration(const std::string& name) {
    return "uint8_t " + name + "(machine_context* ctx);\n";
}

// Stubs of other units that the regions of `unit` call.
std::set<std::string> called_elsewhere(const program& p, int unit) {
    std::set<std::string> names;
    for (const auto& r : p.regions) {
        if (r.decl.unit != unit) continue;
        for (const auto& [a, ins] : r.cases) {
            if (!ins.transfers()) continue;
            transfer_decision d = decide_transfer(p, r, ins);
            if (d.stub >= 0 && p.regions[p.stubs[d.stub].region].decl.unit != unit) names.insert(p.stubs[d.stub].name);
        }
    }
    return names;
}

// A unit of stubs only: each returns at once, having run nothing, so that
// the dispatch loop hands its address to the interpreter.
std::string emit_stub_unit(const program& p, int unit) {
    std::ostringstream out;
    out << "// Generated by the translator from " << p.image_name << ": unit " << unit
        << ", its entry stubs only (its code runs in the interpreter). Do not edit.\n"
        << "#include <cstdint>\n\n#include \"core/context.h\"\n\n";
    for (const auto& r : p.regions) {
        if (r.decl.unit != unit) continue;
        for (int s : r.stubs) out << "uint8_t " << p.stubs[s].name << "(machine_context*) { return 0; }\n";
    }
    return out.str();
}

std::string emit_unit(const program& p, int unit, jump_fault* fault) {
    std::ostringstream out;
    out << "// Generated by the translator from " << p.image_name << ": unit " << unit << ". Do not edit.\n"
        << "#include <cstdint>\n#include <cstdio>\n\n"
        << "#include \"core/clock.h\"\n#include \"core/ops.h\"\n#include \"exec/gen_helpers.h\"\n\n";
    std::set<std::string> extern_stubs = called_elsewhere(p, unit);
    if (!extern_stubs.empty()) {
        out << "// Entry stubs of other units.\n";
        for (const auto& n : extern_stubs) out << stub_declaration(n);
        out << "\n";
    }
    std::vector<int> regions;
    for (size_t i = 0; i < p.regions.size(); ++i) {
        if (p.regions[i].decl.unit == unit) regions.push_back(static_cast<int>(i));
    }
    for (int ri : regions) out << "static uint8_t " << p.regions[ri].name << "(machine_context* ctx);\n";
    if (!regions.empty()) out << "\n// Entry stubs: each runs its region from pc.\n";
    std::vector<int> stubs;
    for (int ri : regions) stubs.insert(stubs.end(), p.regions[ri].stubs.begin(), p.regions[ri].stubs.end());
    std::sort(stubs.begin(), stubs.end(), [&](int x, int y) {
        const region& rx = p.regions[p.stubs[x].region];
        const region& ry = p.regions[p.stubs[y].region];
        return std::make_pair(rx.space.bank, p.stubs[x].entry) < std::make_pair(ry.space.bank, p.stubs[y].entry);
    });
    for (int s : stubs) {
        const stub& st = p.stubs[s];
        out << "uint8_t " << st.name << "(machine_context* ctx) { return " << p.regions[st.region].name
            << "(ctx); }\n";
    }
    out << "\n";
    for (int ri : regions) out << emit_region(p, ri, fault && fault->unit == unit ? fault : nullptr);
    return out.str();
}

// The routes of one page: for each offset within the page that has any, the
// banks routed there with their stubs, in bank order.
using bank_routes = std::vector<std::pair<uint16_t, std::string>>;
using page_routes = std::map<int, bank_routes>;

page_routes routes_of_page(const program& p, int page) {
    page_routes routes;
    for (const auto& [key, s] : p.routes) {
        if (key.second >> 8 == page) routes[key.second & 0xFF].emplace_back(key.first, p.stubs[s].name);
    }
    for (auto& [offset, banks] : routes) std::sort(banks.begin(), banks.end());
    return routes;
}

// Pages that get a dispatcher: those with a route, and always the high-RAM
// page 0xFF (its I/O addresses fall back to the interpreter).
std::set<int> dispatched_pages(const program& p) {
    std::set<int> pages{0xFF};
    for (const auto& [key, s] : p.routes) {
        if (key.second < 0x8000) pages.insert(key.second >> 8);
    }
    return pages;
}

// The labels a page dispatcher ends with: one call of each stub it routes
// to, and one fallback per number of banks routed at an address. The
// switches jump there, so each stub is called from one place per page.
std::string stub_label(const std::string& stub) {
    return "to_" + stub;
}

std::string miss_label(size_t bank_count) {
    return "miss_" + std::to_string(bank_count);
}

// The body of one offset's case: a switch on the bank over the banks routed
// there; any other bank misses with the number of those banks. On the
// high-RAM page an address routed for one bank only runs whatever the bank
// (the bank of a high-RAM address is always 0).
void bank_switch(std::ostream& out, const bank_routes& banks, bool single_any_bank) {
    if (single_any_bank && banks.size() == 1) {
        out << "        goto " << stub_label(banks.front().second) << ";\n";
        return;
    }
    out << "        switch (bank) {\n";
    for (const auto& [bank, stub] : banks) out << "        case " << bank << ": goto " << stub_label(stub) << ";\n";
    out << "        default: goto " << miss_label(banks.size()) << ";\n        }\n";
}

// `case` labels of the offsets that share one body, eight to a line.
void case_labels(std::ostream& out, const std::vector<int>& offsets) {
    for (size_t i = 0; i < offsets.size(); ++i) {
        out << (i % 8 == 0 ? "    " : " ") << "case " << formatted("0x%02x", static_cast<unsigned>(offsets[i])) << ":"
            << (i % 8 == 7 || i + 1 == offsets.size() ? "\n" : "");
    }
}

// A switch on the offset within the page over its 256 values and, inside
// each case, a switch on the bank: a dispatch takes a bounded number of
// steps, with no loop and no search. Offsets routed alike share one case. An
// address off the page wraps to an offset above 255 and falls back with
// "address_not_compiled", as does an address without routes.
std::string emit_page(int page, const page_routes& routes) {
    std::map<bank_routes, std::vector<int>> offsets_of_body;
    std::set<std::string> stubs;
    std::set<size_t> bank_counts;
    for (const auto& [offset, banks] : routes) {
        offsets_of_body[banks].push_back(offset);
        for (const auto& route : banks) stubs.insert(route.second);
        if (page != 0xFF || banks.size() > 1) bank_counts.insert(banks.size());
    }
    std::vector<std::pair<int, const bank_routes*>> bodies;   // by their first offset
    for (const auto& [banks, offsets] : offsets_of_body) bodies.emplace_back(offsets.front(), &banks);
    std::sort(bodies.begin(), bodies.end());

    std::ostringstream out;
    std::string h = page_hex(page);
    out << "void dispatch_page_" << h << "(machine_context* ctx, uint16_t address, uint16_t bank) {\n"
        << "    switch (uint32_t(address) - 0x" << h << "00u) {\n";
    for (const auto& body : bodies) {
        case_labels(out, offsets_of_body.at(*body.second));
        bank_switch(out, *body.second, page == 0xFF);
    }
    out << "    default:\n        interpreter_fallback(ctx, bank, address, fallback_address_not_compiled, 0);\n"
        << "        return;\n    }\n";
    for (const auto& stub : stubs) out << stub_label(stub) << ": " << stub << "(ctx); return;\n";
    for (size_t n : bank_counts) {
        out << miss_label(n) << ": interpreter_fallback(ctx, bank, address, fallback_bank_not_compiled, " << n
            << "); return;\n";
    }
    out << "}\n\n";
    return out.str();
}

// Pages served by each dispatcher file: eight pages a file up to 0x7F, so
// that the files compile in parallel, then page 0xFF, whose file also holds
// the page table. translate.cmake lists the same file names.
struct dispatch_file_span {
    std::string name;
    int first_page;
    int last_page;
};
constexpr int dispatch_file_pages = 8;

std::vector<dispatch_file_span> dispatch_files() {
    std::vector<dispatch_file_span> files;
    for (int first = 0; first < 0x80; first += dispatch_file_pages) {
        files.push_back({formatted("dispatch_%02x.cpp", static_cast<unsigned>(first)), first,
                         first + dispatch_file_pages - 1});
    }
    files.push_back({"dispatch_ff.cpp", 0xFF, 0xFF});
    return files;
}

std::string emit_dispatch_file(const program& p, const dispatch_file_span& span, bool with_table) {
    std::ostringstream body;
    std::set<std::string> stubs;
    std::set<int> pages = dispatched_pages(p);
    for (int page = span.first_page; page <= span.last_page; ++page) {
        if (!pages.count(page)) continue;
        page_routes routes = routes_of_page(p, page);
        for (const auto& [offset, banks] : routes) {
            for (const auto& route : banks) stubs.insert(route.second);
        }
        body << emit_page(page, routes);
    }
    std::ostringstream out;
    out << "// Generated by the translator from " << p.image_name << ": page dispatchers " << span.name
        << ". Do not edit.\n#include <cstdint>\n\n#include \"exec/exec.h\"\n\n";
    for (const auto& n : stubs) out << stub_declaration(n);
    if (!stubs.empty()) out << "\n";
    out << body.str();
    if (with_table) {
        out << "// The page table of the dispatch loop: one dispatcher per page that holds\n"
            << "// translated code, none elsewhere.\n";
        for (int page = 0; page < 0xFF; ++page) {
            if (pages.count(page)) {
                out << "void dispatch_page_" << page_hex(page) << "(machine_context*, uint16_t, uint16_t);\n";
            }
        }
        out << "\npage_dispatcher_fn page_dispatchers[256] = {";
        for (int page = 0; page < 256; ++page) {
            out << (page % 8 == 0 ? "\n    " : " ");
            out << (pages.count(page) ? "dispatch_page_" + page_hex(page) : std::string("nullptr")) << ",";
        }
        out << "\n};\n";
    }
    return out.str();
}

}  // namespace

std::optional<uint16_t> target_bank(const program& p, const region& r, uint16_t target) {
    if (target < 0x4000) return 0;
    if (target < 0x8000) {
        if (!r.space.hram && r.space.bank != 0) return r.space.bank;
        if (p.bank1_from_bank0) return 1;
    }
    return std::nullopt;
}

transfer_decision decide_transfer(const program& p, const region& r, const instruction& ins) {
    auto ov = r.decl.transfers.find(ins.address);
    transfer_form form = ov == r.decl.transfers.end() ? transfer_form::automatic : ov->second;
    if (form == transfer_form::ret) return {};
    if (form == transfer_form::go_to) return {transfer_form::go_to, -1, transfer_form::go_to, false};
    bool automatic = form == transfer_form::automatic;
    if (automatic) {
        if (ins.jumps() && r.policy.link && r.cases.count(ins.target)) {
            return {transfer_form::go_to, -1, transfer_form::go_to, false};
        }
        if (return_target(p, r, ins) || !(r.policy.nest & nest_bit(ins))) return {};
    }
    auto bank = target_bank(p, r, ins.target);
    if (!bank) return {};
    int s = automatic ? automatic_stub(p, r, ins, *bank) : p.stub_at_entry(*bank, ins.target);
    if (s < 0 && !automatic) s = p.routed_stub(*bank, ins.target);
    if (s < 0) return {};
    bool unchecked = form == transfer_form::call_unchecked ||
                     (automatic && unconditional_jump(ins) && r.policy.jump_single_step);
    transfer_form call = unchecked ? transfer_form::call_unchecked : transfer_form::call;
    // A nested call per turn of a loop would grow the native stack without
    // bound: jumps that are not ahead never call, they return to the
    // dispatch loop.
    if (ins.jumps() && ins.target <= ins.address) return {transfer_form::ret, -1, call, true};
    return {call, s, call, false};
}

std::string unit_file_name(int unit) {
    return formatted("unit_%02u.cpp", static_cast<unsigned>(unit));
}

std::string emit_region(const program& p, int region_index, jump_fault* fault) {
    region_writer w{p, p.regions[region_index], {}};
    w.fault = fault;
    w.function();
    return w.out.str();
}

std::vector<output_file> emit_program(const program& p, const std::optional<std::set<int>>& compiled_units,
                                      jump_fault* fault) {
    std::vector<output_file> files;
    for (int unit : p.units) {
        bool compiled = !compiled_units || compiled_units->count(unit);
        files.push_back({unit_file_name(unit), compiled ? emit_unit(p, unit, fault) : emit_stub_unit(p, unit)});
    }
    std::vector<dispatch_file_span> spans = dispatch_files();
    for (const dispatch_file_span& span : spans) {
        files.push_back({span.name, emit_dispatch_file(p, span, &span == &spans.back())});
    }
    return files;
}

namespace {

// Image-offset spans [first, end) of the compiled regions' cases, merged.
std::map<uint32_t, uint32_t> code_span_map(const program& p, const std::optional<std::set<int>>& compiled_units) {
    std::map<uint32_t, uint32_t> spans;   // first offset -> end offset
    for (const region& r : p.regions) {
        if (r.space.hram || (compiled_units && !compiled_units->count(r.decl.unit))) continue;
        const uint32_t bank_offset = static_cast<uint32_t>(r.space.bank) * 0x4000u;
        for (const auto& [address, ins] : r.cases) {
            uint32_t first = bank_offset + (address - r.space.base);
            uint32_t end = first + ins.length;
            // Join every span that overlaps or touches [first, end).
            auto it = spans.upper_bound(first);
            if (it != spans.begin() && std::prev(it)->second >= first) --it;
            while (it != spans.end() && it->first <= end) {
                first = std::min(first, it->first);
                end = std::max(end, it->second);
                it = spans.erase(it);
            }
            spans.emplace(first, end);
        }
    }
    return spans;
}

// A C++ string literal of any text: printable ASCII as it is, other bytes,
// quotes and backslashes as three-digit octal escapes.
std::string string_literal(const std::string& text) {
    std::string literal = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            literal += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(c));
            literal += escape;
        }
    }
    return literal + "\"";
}

// The image the translation was made from, as `translated_image` gives it.
std::string image_identity_text(const program& p) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%llu, 0x%02X, 0x%04X, 0x%016llXull",
                  static_cast<unsigned long long>(p.identity.size), p.identity.header_checksum,
                  p.identity.global_checksum, static_cast<unsigned long long>(p.identity.fnv1a));
    return "\nconst translated_image_identity* translated_image() {\n"
           "    static const translated_image_identity identity = {" +
           string_literal(p.image_name) + ", " + numbers + "};\n    return &identity;\n}\n";
}

}  // namespace

output_file emit_code_spans(const program& p, const std::optional<std::set<int>>& compiled_units) {
    const std::map<uint32_t, uint32_t> spans = code_span_map(p, compiled_units);
    std::ostringstream out;
    out << "// Generated by the translator from " << p.image_name << ". Do not edit.\n"
        << "// The image bytes that the translation runs as instructions (image offset,\n"
        << "// length), for the data-mod loader, and the image it was made from.\n"
        << "#include \"mods/code_spans.h\"\n\n";
    if (spans.empty()) {
        out << "const translated_code_span* translated_code_spans(size_t* count) {\n"
            << "    *count = 0;\n    return nullptr;\n}\n" << image_identity_text(p);
        return {"code_spans.cpp", out.str()};
    }
    out << "namespace {\n\nconst translated_code_span spans[] = {\n";
    uint32_t bank = UINT32_MAX;
    for (const auto& [first, end] : spans) {
        if (first / 0x4000u != bank) {
            bank = first / 0x4000u;
            out << "    // bank " << bank << "\n";
        }
        char line[64];
        std::snprintf(line, sizeof line, "    {0x%05X, %u},\n", first, end - first);
        out << line;
    }
    out << "};\n\n}  // namespace\n\n"
        << "const translated_code_span* translated_code_spans(size_t* count) {\n"
        << "    *count = sizeof spans / sizeof spans[0];\n    return spans;\n}\n" << image_identity_text(p);
    return {"code_spans.cpp", out.str()};
}

}  // namespace rc
