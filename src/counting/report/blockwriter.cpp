// The block writer of the reports.

#include "counting/report/blockwriter.h"

#include <QIODevice>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

char *putUtf8(char *out, QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
#if defined(__SSE2__)
    // Eight code units of ASCII at a time, as most words are.
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128()))
            != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
        p += 8;
        out += 8;
    }
#endif
    while (p != end) {
        const char32_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xd800 || c >= 0xe000) {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xdc00 && p != end && *p >= 0xdc00 && *p < 0xe000) {
            const char32_t full = 0x10000 + ((c - 0xd800) << 10) + (*p++ - 0xdc00);
            *out++ = char(0xf0 | (full >> 18));
            *out++ = char(0x80 | ((full >> 12) & 0x3f));
            *out++ = char(0x80 | ((full >> 6) & 0x3f));
            *out++ = char(0x80 | (full & 0x3f));
        } else {
            *out++ = '?';
        }
    }
    return out;
}

BlockWriter::BlockWriter(QIODevice &device) : out(device)
{
    // Nothing appended at once is longer than a block, so the buffer never grows beyond this.
    buffer.reserve(int(2 * capacity));
}

void BlockWriter::append(const char *bytes, qsizetype size)
{
    buffer.append(bytes, int(size));
    if (buffer.size() >= capacity)
        flush();
}

void BlockWriter::appendUtf8(QStringView text)
{
    constexpr qsizetype piece = capacity / 4;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = qMin(text.size(), from + piece);
        if (to < text.size() && text[to - 1].isHighSurrogate())
            --to; // a surrogate pair stays together
        const QStringView part = text.mid(from, to - from);
        using Size = decltype(buffer.size()); // int in Qt 5, qsizetype in Qt 6
        const Size at = buffer.size();
        buffer.resize(at + Size(utf8Bound(part)));
        buffer.resize(int(putUtf8(buffer.data() + at, part) - buffer.constData()));
        if (buffer.size() >= capacity)
            flush();
        from = to;
    }
}

void BlockWriter::flush()
{
    write(buffer.constData(), buffer.size());
    buffer.resize(0);
}

void BlockWriter::write(const char *bytes, qsizetype size)
{
    if (!buffer.isEmpty() && bytes != buffer.constData())
        flush();
    if (size > 0 && !writeFailed)
        writeFailed = out.write(bytes, size) != size;
}
