// The order of code units, read off the bytes of words.

#include "counting/report/wordorder.h"

#include <QChar>

#include <utility>

namespace {

// The code units of a word's bytes, one at a time, as a UTF-16 text holds them.
class CodeUnits {
public:
    CodeUnits(const char *bytes, std::size_t length) : p(reinterpret_cast<const uchar *>(bytes)), end(p + length) { }
    bool atEnd() const { return low == 0 && p == end; }
    char16_t next()
    {
        if (low != 0)
            return std::exchange(low, char16_t(0));
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            return lead;
        }
        if (lead < 0xe0) {
            const auto unit = char16_t((lead & 0x1f) << 6 | (p[1] & 0x3f));
            p += 2;
            return unit;
        }
        if (lead < 0xf0) {
            const auto unit = char16_t((lead & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f));
            p += 3;
            return unit;
        }
        const char32_t c =
                char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12 | char32_t(p[2] & 0x3f) << 6 | (p[3] & 0x3f);
        p += 4;
        low = QChar::lowSurrogate(c);
        return QChar::highSurrogate(c);
    }

private:
    const uchar *p;
    const uchar *const end;
    char16_t low = 0; // the second of a pair, next
};

} // namespace

bool lessByCodeUnits(const char *a, std::size_t aLength, const char *b, std::size_t bLength)
{
    CodeUnits x(a, aLength);
    CodeUnits y(b, bLength);
    while (!x.atEnd() && !y.atEnd()) {
        const char16_t u = x.next();
        const char16_t v = y.next();
        if (u != v)
            return u < v;
    }
    return x.atEnd() && !y.atEnd();
}
