// The classifier for SSE2, which every x86-64 processor has.

#include "counting/simd/classify.h"

#include <emmintrin.h>

namespace Simd {

namespace {

// The masks of 16 bytes at once. The bytes beyond ASCII compare as negative, so below tab.
void addMasks16(const char *p, int shift, Masks &masks)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i lineFeed = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), lineFeed);
    const __m128i tabToReturn =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)));
    const __m128i suspect =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_andnot_si128(lineFeed, tabToReturn));
    masks.separators |= quint64(unsigned(_mm_movemask_epi8(separator))) << shift;
    masks.suspects |= quint64(unsigned(_mm_movemask_epi8(suspect) | _mm_movemask_epi8(v))) << shift;
}

} // namespace

void classifySse2(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64) {
        Masks block;
        for (int lane = 0; lane < 64; lane += 16)
            addMasks16(bytes + lane, lane, block);
        masks[i] = block;
    }
}

} // namespace Simd
