// The block writer of the reports.

#include "counting/report/blockwriter.h"

#include <QIODevice>

#include "counting/scan/tokens.h"

#include <algorithm>
#include <cstring>

char *putWord(char *out, const char *bytes, qsizetype size, bool loneSurrogates)
{
    if (!loneSurrogates) {
        std::copy_n(bytes, size, out);
        return out + size;
    }
    for (qsizetype i = 0; i < size;) {
        if (i + 2 < size && Tokens::isLoneSurrogate(bytes + i)) {
            *out++ = '?';
            i += 3;
        } else {
            *out++ = bytes[i++];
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

void BlockWriter::appendWord(const char *bytes, qsizetype size, bool loneSurrogates)
{
    constexpr qsizetype piece = capacity / 4;
    for (qsizetype from = 0; from < size;) {
        qsizetype to = qMin(size, from + piece);
        // A character stays whole: a piece ends before a byte that continues one.
        while (to < size && (uchar(bytes[to]) & 0xc0) == 0x80)
            --to;
        using Size = decltype(buffer.size()); // int in Qt 5, qsizetype in Qt 6
        const Size at = buffer.size();
        buffer.resize(at + Size(to - from));
        buffer.resize(Size(putWord(buffer.data() + at, bytes + from, to - from, loneSurrogates) - buffer.constData()));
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
