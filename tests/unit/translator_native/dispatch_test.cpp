// The generated page dispatchers and page table of the fixture: a routed
// (address, bank) runs its stub; anything else goes to the interpreter with
// its reason and the number of banks compiled at the address.
#include <gtest/gtest.h>

#include "core/context.h"
#include "exec/exec.h"
#include "support/test_support.h"
#include "translator_native/dispatch_rows.h"

void dispatch_page_00(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_01(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_40(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_ff(machine_context* ctx, uint16_t address, uint16_t bank);

namespace {

using dispatch_rows::row;

TEST(PageDispatch, RoutesByAddressThenBankAndFallsBackWithReasonAndCount) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    const row rows[] = {
        {dispatch_page_01, 0x0100, 0, 0, 0},                              // the entry point
        {dispatch_page_01, 0x0100, 1, fallback_bank_not_compiled, 1},     // bank-0 code under another bank
        {dispatch_page_01, 0x0102, 0, fallback_address_not_compiled, 0},  // an operand byte
        {dispatch_page_01, 0x0050, 0, fallback_address_not_compiled, 0},  // not its page
        {dispatch_page_40, 0x4000, 1, 0, 0},
        {dispatch_page_40, 0x4000, 2, fallback_bank_not_compiled, 1},     // bank 2: no translation
        {dispatch_page_40, 0x4000, 0xFFFF, fallback_bank_not_compiled, 1},
        {dispatch_page_40, 0x4000, 0x0101, fallback_bank_not_compiled, 1},  // compared whole, not by its low byte
        {dispatch_page_40, 0x4001, 1, fallback_address_not_compiled, 0},
        {dispatch_page_40, 0x3FFF, 1, fallback_address_not_compiled, 0},  // not its page
        {dispatch_page_ff, 0xFF80, 7, 0, 0},                              // one variant: any bank
        {dispatch_page_ff, 0xFF81, 0, fallback_address_not_compiled, 0},
        {dispatch_page_ff, 0xFF40, 0, fallback_address_not_compiled, 0},
    };
    for (const row& r : rows) EXPECT_EQ(dispatch_rows::mismatch(image, r), "");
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
