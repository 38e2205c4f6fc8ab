// SHA-256: the standard test vectors, padding across block boundaries, the
// hex text and the comparison with an expected hex text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mods.h"

namespace {

// The tests hash fixed messages and compare the results with digests written out as hex text or
// single bytes. Most of them reach the hash through a small helper that turns a message into its
// hex text, while the raw digest, null pointer and comparison tests call the functions directly.
// The last two tests check the pieces on their own: the value of a hex digit and the 32-bit
// rotation. No state is shared, so the tests can run in any order.
std::string hex_of(const std::string& message) {
    char text[sha256_hex_capacity];
    sha256_hex(reinterpret_cast<const uint8_t*>(message.data()), message.size(), text);
    return text;
}

struct vector_case {
    // A std::string carries its own length, which lets the empty message and the million-byte one
    // share a table.
    std::string message;
    const char* digest;
};

TEST(Sha256, StandardVectors) {
    const vector_case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const vector_case& c : cases) {
        // One operand is a std::string, so this compares characters and not pointers. On failure
        // only the length is added, which tells the cases apart without printing a million bytes.
        EXPECT_EQ(hex_of(c.message), c.digest) << "message length " << c.message.size();
    }
}

// Messages whose padding needs one, two or three blocks.
TEST(Sha256, LengthsAroundBlockBoundaries) {
    // Padding adds at least 9 bytes, a marker byte and an 8-byte length, and fills up to a
    // multiple of 64. So 55 + 9 = 64 fits one block, 56 spills into a second, 119 + 9 = 128 just
    // fits two and 120 needs a third.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
        {56, "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
        {63, "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
        {64, "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
        {65, "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
        {119, "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
        {120, "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
        {127, "192409cd280e14b743642ad1343fbd3e82d9305de72c078117745a679210cc3d"},
        {128, "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
    };
    for (const auto& c : cases) {
        std::string message;
        // Because 31 is odd, the pattern repeats only after 256 bytes, so all bytes of a message
        // here differ (7, 38, 69 and so on) and a skipped or swapped byte changes the digest.
        for (size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
        EXPECT_EQ(hex_of(message), c.digest) << "length " << c.length;
    }
}

TEST(Sha256, RawDigestIsTheStateMostSignificantByteFirst) {
    uint8_t digest[sha256_digest_size];
    sha256(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
    // The first state word is 0xba7816bf. Storing it least significant byte first would put 0xbf
    // here.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[1], 0x78);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Sha256, NullPointers) {
    uint8_t digest[sha256_digest_size];
    // A null pointer is accepted when the length is zero and hashes as the empty message.
    sha256(nullptr, 0, digest);
    char text[sha256_hex_capacity];
    sha256_hex(nullptr, 0, text);
    EXPECT_STREQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest[0], 0xe3);

    // A null message with a length leaves the digest as it was.
    std::memset(digest, 0x5A, sizeof digest);
    sha256(nullptr, 10, digest);
    for (uint8_t b : digest) EXPECT_EQ(b, 0x5A);
    sha256(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr);  // nothing to write to; no crash
}

TEST(Sha256, HexTextIsLowercaseAndTerminatedAt64) {
    // Larger than the 65 bytes the text needs, so a write just past the terminator lands inside
    // the array and shows up as a lost 'X'.
    char text[80];
    std::memset(text, 'X', sizeof text);
    sha256_hex(reinterpret_cast<const uint8_t*>("abc"), 3, text);
    EXPECT_EQ(text[64], '\0');
    EXPECT_EQ(text[65], 'X');
    for (int i = 0; i < 64; ++i) EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'));
}

TEST(Sha256, MatchesHexInEitherCase) {
    const uint8_t* abc = reinterpret_cast<const uint8_t*>("abc");
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    // std::toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = lower;
    // Raises even positions only, so the text begins "Ba7816bF" turned back at odd places: 'B' at
    // 0, 'a' at 1, 'B' at 6, 'f' at 7.
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));

    EXPECT_TRUE(sha256_matches_hex(abc, 3, lower.c_str()));
    EXPECT_TRUE(sha256_matches_hex(abc, 3, upper.c_str()));
    EXPECT_TRUE(sha256_matches_hex(abc, 3, mixed.c_str()));
    EXPECT_FALSE(sha256_matches_hex(abc, 2, lower.c_str())) << "another message";

    // Exactly 64 hex digits are required. Three of these texts are 64 characters long with one bad
    // character, so a length check alone would let them through.
    const std::string refused[] = {
        lower.substr(0, 63), lower + "0", lower.substr(0, 63) + "\n", lower + "\n", lower + " ",
        lower.substr(0, 63) + "g", std::string(" ").append(lower, 0, 63), "",
    };
    for (const std::string& text : refused) EXPECT_FALSE(sha256_matches_hex(abc, 3, text.c_str())) << text;
    EXPECT_FALSE(sha256_matches_hex(abc, 3, nullptr));
    // Without a readable message there is no digest to compare, so even a well-formed text does
    // not match.
    EXPECT_FALSE(sha256_matches_hex(nullptr, 3, lower.c_str()));
    EXPECT_TRUE(sha256_matches_hex(nullptr, 0, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
}

TEST(Sha256, HexDigitValues) {
    // The counter is an int so that it can pass 255 and end the loop. Bytes from 128 up become
    // negative where char is signed and must still give -1.
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(hex_digit_value(static_cast<char>(c)), expected) << "byte " << c;
    }
}

TEST(Sha256, RotateRight) {
    // Bits leaving at the right come back at the left: bit 0 moved right by 2 lands on bit 30.
    EXPECT_EQ(rotr32(0x00000001u, 2), 0x40000000u);
    EXPECT_EQ(rotr32(0x12345678u, 8), 0x78123456u);
    EXPECT_EQ(rotr32(0x80000000u, 25), 0x00000040u);
}

}  // namespace
