// Page dispatchers where one address is translated in several banks: banks 1
// and 2 both hold a routine at 0x4000 (LD A,0x11 and LD A,0x22), and high RAM
// has a bank-0 and a bank-1 variant from 0xFF84. The bank selects the stub;
// a bank without a translation falls back with the number of banks that
// have one.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "translator_native/dispatch_rows.h"

void dispatch_page_40(machine_context* ctx, uint16_t address, uint16_t bank);
void dispatch_page_ff(machine_context* ctx, uint16_t address, uint16_t bank);

namespace {

using dispatch_rows::row;

TEST(PageDispatch, TheBankSelectsAmongTheTranslationsOfOneAddress) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    struct stub_row {
        uint16_t bank;
        uint8_t a;   // A after the LD A,n of that bank's routine
    };
    for (const stub_row& r : {stub_row{1, 0x11}, stub_row{2, 0x22}}) {
        dispatch_rows::outcome o = dispatch_rows::run(image, {dispatch_page_40, 0x4000, r.bank, 0, 0});
        ASSERT_TRUE(o.made) << PQ_SHAPES_IMAGE;
        EXPECT_FALSE(o.fell_back) << "bank " << r.bank;
        EXPECT_EQ(o.a, r.a) << "bank " << r.bank;
        EXPECT_EQ(o.cycles, 8u) << "bank " << r.bank;   // LD A,n
    }
}

TEST(PageDispatch, SeveralBankVariantsFallBackWithTheirCount) {
    std::vector<uint8_t> image = test_support::read_bytes(PQ_SHAPES_IMAGE);
    const row rows[] = {
        {dispatch_page_40, 0x4002, 1, 0, 0},                               // INC A in both banks
        {dispatch_page_40, 0x4003, 2, 0, 0},                               // RET
        {dispatch_page_40, 0x4000, 0, fallback_bank_not_compiled, 2},      // below the translated banks
        {dispatch_page_40, 0x4000, 3, fallback_bank_not_compiled, 2},      // above them
        {dispatch_page_40, 0x4000, 0x0101, fallback_bank_not_compiled, 2},  // compared whole
        {dispatch_page_40, 0x4000, 0xFFFF, fallback_bank_not_compiled, 2},
        {dispatch_page_40, 0x4001, 2, fallback_address_not_compiled, 0},   // the operand of LD A,n
        {dispatch_page_40, 0x4100, 1, fallback_address_not_compiled, 0},   // off the page
        {dispatch_page_40, 0x3FFF, 1, fallback_address_not_compiled, 0},
        // High RAM: 0xFF80 and 0xFF82 have one variant and run whatever the
        // bank; 0xFF84, 0xFF85 and 0xFF87 have two.
        {dispatch_page_ff, 0xFF82, 0xFFFF, 0, 0},
        {dispatch_page_ff, 0xFF84, 0, 0, 0},
        {dispatch_page_ff, 0xFF84, 1, 0, 0},
        {dispatch_page_ff, 0xFF87, 1, 0, 0},
        {dispatch_page_ff, 0xFF84, 2, fallback_bank_not_compiled, 2},
        {dispatch_page_ff, 0xFF85, 0xFFFF, fallback_bank_not_compiled, 2},
        {dispatch_page_ff, 0xFF86, 1, fallback_address_not_compiled, 0},   // inside JR NZ
        {dispatch_page_ff, 0xFF00, 0, fallback_address_not_compiled, 0},
        {dispatch_page_ff, 0xFFFF, 0, fallback_address_not_compiled, 0},
    };
    for (const row& r : rows) EXPECT_EQ(dispatch_rows::mismatch(image, r), "");
}

}  // namespace
