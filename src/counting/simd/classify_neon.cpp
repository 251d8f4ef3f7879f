// The classifier for NEON (Advanced SIMD), which every 64-bit ARM processor has.

#include "counting/simd/classify.h"

#include <arm_neon.h>

namespace Simd {

namespace {

struct Lanes16 {
    uint8x16_t separator;
    uint8x16_t suspect;
};

// The lanes of 16 bytes at once, all ones where the byte is of the kind. Tab to carriage return,
// 9 to 13, are the bytes that fall below 5 once 9 is taken off: the others wrap round above it.
inline Lanes16 lanes16(const char *p)
{
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t *>(p));
    const uint8x16_t lineFeed = vceqq_u8(v, vdupq_n_u8('\n'));
    const uint8x16_t tabToReturn = vcltq_u8(vsubq_u8(v, vdupq_n_u8(9)), vdupq_n_u8(5));
    const uint8x16_t beyondAscii = vtstq_u8(v, vdupq_n_u8(0x80));
    return {vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), lineFeed),
            vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(',')), vbicq_u8(tabToReturn, lineFeed)), beyondAscii)};
}

// Bit i set where lane i of the 64 lanes of the four is all ones. NEON has no instruction that
// gathers a bit of each lane, as SSE2's movemask does: each lane keeps its bit of its group of
// eight, and three rounds of pairwise additions put every group in a byte of its own, in order.
inline quint64 bitsOf(uint8x16_t first, uint8x16_t second, uint8x16_t third, uint8x16_t fourth)
{
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vld1q_u8(weights);
    const uint8x16_t pairs = vpaddq_u8(vandq_u8(first, bits), vandq_u8(second, bits));
    const uint8x16_t morePairs = vpaddq_u8(vandq_u8(third, bits), vandq_u8(fourth, bits));
    const uint8x16_t quads = vpaddq_u8(pairs, morePairs);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
}

} // namespace

void classifyNeon(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64) {
        const Lanes16 a = lanes16(bytes), b = lanes16(bytes + 16), c = lanes16(bytes + 32), d = lanes16(bytes + 48);
        masks[i].separators = bitsOf(a.separator, b.separator, c.separator, d.separator);
        masks[i].suspects = bitsOf(a.suspect, b.suspect, c.suspect, d.suspect);
    }
}

} // namespace Simd
