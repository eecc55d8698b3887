/*
 * Holds self-contained helpers: an MD5 digest and its upper-case hex form, Base64 encoding with
 * padding, in-place RC4, and lower-case hex. No state is kept between calls. Md5 hashes whole
 * 64-byte blocks straight from the input and builds one or two final blocks in a local buffer. RC4
 * XORs with a keystream, so the same call with the same key both encrypts and decrypts.
 */
#include "NetCrypto.h"

#include <cstring>
#include <utility>
#include <vector>

namespace netcrypto {

namespace {

// MD5's left-rotation amounts: four per round, repeated over the round's 16 steps.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32), as RFC 1321 tabulates them.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotl(uint32_t x, uint32_t c)
{
    // Every kShift value lies between 4 and 23, so the right shift by 32 - c stays within range.
    return (x << c) | (x >> (32 - c));
}

void md5Block(uint32_t state[4], const uint8_t* block)
{
    uint32_t m[16];
    // Words are read little-endian from the bytes, whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) | (uint32_t(block[i * 4 + 2]) << 16) |
               (uint32_t(block[i * 4 + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f = 0, g = 0;
        // Each round picks its mixing function and the order of message words. Examples: step 17
        // uses word (5*17+1)%16 = 6, step 33 uses (3*33+5)%16 = 8, and step 50 uses (7*50)%16 =
        // 14.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The registers rotate one place each step, and only b takes a newly mixed value.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    // The block's result is added onto the running state rather than replacing it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

std::array<uint8_t, 16> Md5(const void* data, std::size_t length)
{
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    // Whole blocks are hashed in place; only the tail is copied.
    for (; done + 64 <= length; done += 64)
        md5Block(state, bytes + done);
    // Tail: the remaining bytes, 0x80, zeros, and the bit length in little-endian order.
    uint8_t tail[128] = {};
    const std::size_t rest = length - done;
    if (rest > 0)
        std::memcpy(tail, bytes + done, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 bytes. Example: a rest of 55 fits one block (55
    // + 9 = 64), while a rest of 56 needs two.
    const std::size_t tailBlocks = rest + 9 <= 64 ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(length) * 8u;
    for (int i = 0; i < 8; ++i)
        tail[tailBlocks * 64 - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailBlocks; ++i)
        md5Block(state, tail + i * 64);
    std::array<uint8_t, 16> digest{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<uint8_t>(state[i] >> (8 * j));
    return digest;
}

std::string Md5HexUpper(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto d = Md5(text.data(), text.size());
    std::string out;
    out.reserve(32);
    for (uint8_t b : d) {
        // The high nibble comes first; for example, byte 0x3A gives "3A".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Base64Encode(const void* data, std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    // Example: 4 bytes reserve (6 / 3) * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits, which split into four 6-bit alphabet indexes.
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters plus "==". Example: "M" (0x4D) encodes as "TQ==". Two
    // leftover bytes give three characters plus "=".
    if (i + 1 == length) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == length) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

void Rc4Crypt(const std::string& key, uint8_t* data, std::size_t length)
{
    // An empty key leaves the data as it is; key.size() is also the divisor below.
    if (key.empty())
        return;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The key's bytes repeat in turn across the 256 steps, and & 255 keeps j in 0..255.
        j = (j + s[i] + static_cast<uint8_t>(key[static_cast<std::size_t>(i) % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    // The keystream restarts with each call, so splitting a message over two calls does not give
    // the same bytes as one call over it.
    for (std::size_t n = 0; n < length; ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 255];
    }
}

std::string HexLower(const void* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    // Two characters per byte; a length of 0 gives an empty string.
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

} // namespace netcrypto
