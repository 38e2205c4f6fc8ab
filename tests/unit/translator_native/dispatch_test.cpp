// The generated page dispatchers and page table of the fixture: a routed
// (address, bank) runs its stub; anything else goes to the interpreter with
// its reason and the number of banks compiled at the address.
#include <gtest/gtest.h>

#include "core/context.h"
#include "exec/exec.h"
#include "support/test_support.h"
#include "translator_native/lockstep.h"

void dispatch_page_00(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_01(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_40(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_ff(machine_context* ctx, uint16_t address, uint16_t bank);

namespace {

struct dispatch_row {
    page_dispatcher_fn dispatcher;
    uint16_t address;
    uint16_t bank;
    uint32_t reason;     // 0: the stub runs, no fallback
    uint16_t variants;
};

const fallback_site* site_for(const machine_context* m, uint16_t bank, uint16_t address) {
    for (int i = 0; i < m->fallback_site_count && i < fallback_site_capacity; ++i) {
        const fallback_site& s = m->fallback_sites[i];
        if (s.bank == bank && s.address == address) return &s;
    }
    return nullptr;
}

TEST(PageDispatch, RoutesByAddressThenBankAndFallsBackWithReasonAndCount) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    const dispatch_row rows[] = {
        {dispatch_page_01, 0x0100, 0, 0, 0},                              // the entry point
        {dispatch_page_01, 0x0100, 1, fallback_bank_not_compiled, 1},     // bank-0 code under another bank
        {dispatch_page_01, 0x0102, 0, fallback_address_not_compiled, 0},  // an operand byte
        {dispatch_page_01, 0x0050, 0, fallback_address_not_compiled, 0},  // not its page
        {dispatch_page_40, 0x4000, 1, 0, 0},
        {dispatch_page_40, 0x4000, 2, fallback_bank_not_compiled, 1},     // bank 2: no translation
        {dispatch_page_40, 0x4000, 0xFFFF, fallback_bank_not_compiled, 1},
        {dispatch_page_40, 0x4001, 1, fallback_address_not_compiled, 0},
        {dispatch_page_40, 0x3FFF, 1, fallback_address_not_compiled, 0},  // not its page
        {dispatch_page_ff, 0xFF80, 7, 0, 0},                              // one variant: any bank
        {dispatch_page_ff, 0xFF81, 0, fallback_address_not_compiled, 0},
        {dispatch_page_ff, 0xFF40, 0, fallback_address_not_compiled, 0},
    };
    fallback_stats_enabled = 1;
    for (const dispatch_row& row : rows) {
        machine_context* m = lockstep::make_machine(image);
        ASSERT_NE(m, nullptr) << PQ_SHAPES_IMAGE;
        m->single_step = 1;
        m->pc = row.address;
        uint64_t cycles = m->total_cycles;
        row.dispatcher(m, row.address, row.bank);
        const fallback_site* site = site_for(m, row.bank, row.address);
        if (row.reason == 0) {
            EXPECT_EQ(site, nullptr) << std::hex << row.address << " bank " << row.bank;
            EXPECT_GT(m->total_cycles, cycles) << "the stub ran no instruction at " << std::hex << row.address;
        } else {
            ASSERT_NE(site, nullptr) << std::hex << row.address << " bank " << row.bank;
            EXPECT_EQ(site->reason, row.reason) << std::hex << row.address << " bank " << row.bank;
            EXPECT_EQ(site->compiled_bank_variants, row.variants) << std::hex << row.address;
        }
        context_destroy(m);
    }
    fallback_stats_enabled = 0;
}

TEST(PageDispatch, TableHoldsADispatcherForEveryPageWithTranslatedCode) {
    EXPECT_EQ(page_dispatchers[0x00], dispatch_page_00);
    EXPECT_EQ(page_dispatchers[0x01], dispatch_page_01);
    EXPECT_EQ(page_dispatchers[0x40], dispatch_page_40);
    EXPECT_EQ(page_dispatchers[0xFF], dispatch_page_ff);
    EXPECT_EQ(page_dispatchers[0x41], nullptr);   // no code found there
    EXPECT_EQ(page_dispatchers[0x30], nullptr);   // code only a direct entry reaches
    for (int page = 0x80; page < 0xFF; ++page) EXPECT_EQ(page_dispatchers[page], nullptr) << page;
}

}  // namespace
