// The plain classifier, and the choice among those the processor runs.

#include "counting/simd/classify.h"

#include "counting/scan/wordrules.h"

namespace Simd {

Masks scalarMasks(const char *bytes, int count)
{
    Masks masks;
    for (int i = 0; i < count; ++i) {
        const WordRules::Kind kind = WordRules::kindOf(char16_t(uchar(bytes[i])));
        masks.separators |= quint64(kind == WordRules::Separator) << i;
        masks.suspects |= quint64(kind == WordRules::Suspect) << i;
    }
    return masks;
}

namespace {

void classifyScalar(const char *bytes, int blocks, Masks *masks)
{
    for (int i = 0; i < blocks; ++i, bytes += 64)
        masks[i] = scalarMasks(bytes, 64);
}

std::vector<NamedClassifier> supportedClassifiers()
{
    std::vector<NamedClassifier> classifiers;
#if defined(LEXITALLY_SIMD_AVX2)
    if (__builtin_cpu_supports("avx2"))
        classifiers.push_back({"AVX2", classifyAvx2});
#endif
#if defined(LEXITALLY_SIMD_SSE2)
    classifiers.push_back({"SSE2", classifySse2});
#endif
#if defined(LEXITALLY_SIMD_NEON)
    classifiers.push_back({"NEON", classifyNeon});
#endif
    classifiers.push_back({"scalar", classifyScalar});
    return classifiers;
}

} // namespace

const std::vector<NamedClassifier> &byteClassifiers()
{
    static const std::vector<NamedClassifier> classifiers = supportedClassifiers();
    return classifiers;
}

} // namespace Simd
