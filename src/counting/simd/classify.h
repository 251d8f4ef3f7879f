#pragma once

// The one place for the processor's vector instructions: classifying the bytes of a text 64 at a
// time into the separators that end tokens and the suspect bytes that make a token worth a closer
// look. Each instruction set has a source of its own (classify_sse2.cpp, classify_avx2.cpp) beside
// the plain loop (classify.cpp), which states the rule and is what the others are tested against;
// the fastest one the processor runs is chosen when the program starts. Building with
// LEXITALLY_SIMD=OFF leaves the plain loop alone.

#include <QtGlobal>

#include <vector>

namespace Simd {

// For up to 64 bytes from p: bit i of separators is set when p[i] is a space or a line feed,
// bit i of suspects when it is beyond ASCII, a comma, or a tab, vertical tab, form feed or
// carriage return.
struct Masks {
    quint64 separators = 0;
    quint64 suspects = 0;
};

// The masks of count bytes, at most 64, one by one: the rule itself.
Masks scalarMasks(const char *bytes, int count);

// Classifies blocks whole blocks of 64 bytes from bytes on, writing the masks of each to masks.
using ByteClassifier = void (*)(const char *bytes, int blocks, Masks *masks);

struct NamedClassifier {
    const char *name;
    ByteClassifier classify;
};
// The classifiers this processor can run, fastest first; the first is the one counts use.
const std::vector<NamedClassifier> &byteClassifiers();

// The classifiers of each instruction set, each of which is built only where it can run.
void classifySse2(const char *bytes, int blocks, Masks *masks);
void classifyAvx2(const char *bytes, int blocks, Masks *masks);
void classifyNeon(const char *bytes, int blocks, Masks *masks);

} // namespace Simd
