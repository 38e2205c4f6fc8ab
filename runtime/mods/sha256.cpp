// SHA-256 of FIPS 180-4, one shot over a buffer in memory.
//
// Whole 64-byte blocks are compressed straight from the message; only the
// tail (the last partial block, the 0x80 byte and the 64-bit bit length)
// goes through a local two-block buffer, so hashing never allocates and
// never fails. Words are assembled from bytes: the result does not depend
// on the host's byte order or on alignment.
#include <cstring>

#include "mods/mods.h"

namespace {

// The split by this size in sha256 leaves a remainder of 0 to 63 bytes, and compress_tail relies
// on that range to fit everything into two blocks.
constexpr size_t block_bytes = 64;

constexpr uint32_t initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr char hex_digits[] = "0123456789abcdef";

// Each byte is widened before its shift; promoted to a signed int instead, a first byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t load_be32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void store_be32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// Folds one 64-byte block into the state. Blocks must come in message order, because each starts
// from the state the one before left.
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    // Each further word mixes four earlier ones, so the order must be ascending: w[16] comes from
    // w[0], w[1], w[9] and w[14]. Sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t sum1 = rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + sum1 + choose + round_constants[i] + w[i];
        const uint32_t sum0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = sum0 + majority;
        // The shift runs from h down to a so that each variable takes its neighbour's old value;
        // t1 and t2 are computed first because they need the old h and a.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the state, not stored over it, which keeps the step from being run
    // backwards.
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// The padded tail: the message's last partial block, 0x80, zeros and the
// length in bits, most significant byte first; one or two blocks.
void compress_tail(uint32_t state[8], const uint8_t* rest, size_t rest_length, uint64_t message_length) {
    uint8_t tail[2 * block_bytes] = {};
    // With no rest the pointer may be null, which memcpy must not be given even for zero bytes.
    if (rest_length > 0) std::memcpy(tail, rest, rest_length);
    tail[rest_length] = 0x80;
    // The 9 is the 0x80 byte plus the 8 length bytes: a rest of 55 fills one block exactly, 56
    // needs a second.
    const size_t tail_length = rest_length + 9 <= block_bytes ? block_bytes : 2 * block_bytes;
    const uint64_t bits = message_length * 8;
    // Fills from the last byte backwards: a 3-byte message has 24 bits, so tail[63] becomes 0x18
    // and the seven bytes before it 0.
    for (int i = 0; i < 8; ++i) tail[tail_length - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t at = 0; at < tail_length; at += block_bytes) compress(state, tail + at);
}

}  // namespace

// Counts are taken modulo 32, and 0 returns early because shifting a 32-bit value by 32 is
// undefined.
uint32_t rotr32(uint32_t value, unsigned count) {
    count &= 31;
    return count == 0 ? value : (value >> count) | (value << (32 - count));
}

// Gives 0 to 15, or -1 for any other character, the terminating null included.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A null message is accepted only with length 0 and hashes as the empty message. When the
// arguments are refused, the digest is left untouched and the caller gets no sign of it.
void sha256(const uint8_t* message, uint64_t length, uint8_t digest[sha256_digest_size]) {
    if (digest == nullptr) return;
    if (message == nullptr && length != 0) return;
    uint32_t state[8];
    std::memcpy(state, initial_state, sizeof state);
    const uint64_t whole_blocks = length / block_bytes;
    for (uint64_t i = 0; i < whole_blocks; ++i) compress(state, message + i * block_bytes);
    const size_t rest_length = static_cast<size_t>(length % block_bytes);
    compress_tail(state, rest_length > 0 ? message + whole_blocks * block_bytes : nullptr, rest_length, length);
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, state[i]);
}

// The caller's buffer must hold two characters per digest byte plus the terminator.
void sha256_hex(const uint8_t* message, uint64_t length, char* text) {
    if (text == nullptr) return;
    // Zeroed because sha256 writes nothing for a null message with a length; the text is then all
    // zeros.
    uint8_t digest[sha256_digest_size] = {};
    sha256(message, length, digest);
    for (size_t i = 0; i < sha256_digest_size; ++i) {
        text[2 * i] = hex_digits[digest[i] >> 4];
        text[2 * i + 1] = hex_digits[digest[i] & 0x0F];
    }
    text[2 * sha256_digest_size] = '\0';
}

bool sha256_matches_hex(const uint8_t* message, uint64_t length, const char* expected_text) {
    if (expected_text == nullptr) return false;
    // Looking one character past the wanted length is enough to refuse longer text without
    // scanning it all.
    if (strnlen(expected_text, 2 * sha256_digest_size + 1) != 2 * sha256_digest_size) return false;
    uint8_t expected[sha256_digest_size];
    for (size_t i = 0; i < sha256_digest_size; ++i) {
        const int high = hex_digit_value(expected_text[2 * i]);
        const int low = hex_digit_value(expected_text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // 'A' and '5' give 10 << 4 | 5, which is 0xA5; comparing bytes makes letter case
        // irrelevant.
        expected[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Checked here because sha256 would return without filling the digest compared below.
    if (message == nullptr && length != 0) return false;
    uint8_t actual[sha256_digest_size];
    sha256(message, length, actual);
    return std::memcmp(expected, actual, sha256_digest_size) == 0;
}
