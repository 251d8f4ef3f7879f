// The classifier for AVX2, chosen when the program runs on a processor that has it, as no build
// for any x86-64 can assume it.

#include "counting/simd/classify.h"

#include <immintrin.h>

namespace Simd {

namespace {

// The masks of 32 bytes at once, as the SSE2 classifier takes them 16 at a time.
__attribute__((target("avx2"))) inline void addMasks32(const char *p, int shift, Masks &masks)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i lineFeed = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
    const __m256i separator = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), lineFeed);
    const __m256i tabToReturn =
            _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(8)), _mm256_cmpgt_epi8(_mm256_set1_epi8(14), v));
    const __m256i suspect =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), _mm256_andnot_si256(lineFeed, tabToReturn));
    masks.separators |= quint64(unsigned(_mm256_movemask_epi8(separator))) << shift;
    masks.suspects |= quint64(unsigned(_mm256_movemask_epi8(suspect) | _mm256_movemask_epi8(v))) << shift;
}

} // namespace

__attribute__((target("avx2"))) void classifyAvx2(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64) {
        Masks block;
        addMasks32(bytes, 0, block);
        addMasks32(bytes + 32, 32, block);
        masks[i] = block;
    }
}

} // namespace Simd
