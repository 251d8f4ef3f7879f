// The classifiers of bytes: AVX2 where the processor has it, chosen when the program runs, as
// no build can assume it; SSE2, which every x86-64 processor has; kindOf elsewhere.

#include "counting/scan/wordscan.h"

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define WORDSCAN_AVX2
#include <immintrin.h>
#endif

namespace WordScan {
namespace {

void classifyBytesScalar(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64)
        masks[i] = scalarMasks(bytes, 64);
}

#if defined(__SSE2__)
void classifyBytesSse2(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64)
        masks[i] = masksOf(bytes, 64);
}
#endif

#if defined(WORDSCAN_AVX2)
// The masks of 32 bytes at once, as addMasks16 gives them for 16.
__attribute__((target("avx2"))) inline void addMasks32(const char *p, int shift, Masks &masks)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i lineFeed = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
    const __m256i separator = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), lineFeed);
    // The bytes beyond ASCII compare as negative, so below tab.
    const __m256i tabToReturn =
            _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(8)), _mm256_cmpgt_epi8(_mm256_set1_epi8(14), v));
    const __m256i special =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), _mm256_andnot_si256(lineFeed, tabToReturn));
    masks.separators |= quint64(unsigned(_mm256_movemask_epi8(separator))) << shift;
    masks.specials |= quint64(unsigned(_mm256_movemask_epi8(special) | _mm256_movemask_epi8(v))) << shift;
}

__attribute__((target("avx2"))) void classifyBytesAvx2(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64) {
        Masks block;
        addMasks32(bytes, 0, block);
        addMasks32(bytes + 32, 32, block);
        masks[i] = block;
    }
}
#endif

std::vector<NamedClassifier> supportedClassifiers()
{
    std::vector<NamedClassifier> classifiers;
#if defined(WORDSCAN_AVX2)
    if (__builtin_cpu_supports("avx2"))
        classifiers.push_back({"AVX2", classifyBytesAvx2});
#endif
#if defined(__SSE2__)
    classifiers.push_back({"SSE2", classifyBytesSse2});
#endif
    classifiers.push_back({"scalar", classifyBytesScalar});
    return classifiers;
}

} // namespace

const std::vector<NamedClassifier> &byteClassifiers()
{
    static const std::vector<NamedClassifier> classifiers = supportedClassifiers();
    return classifiers;
}

} // namespace WordScan
