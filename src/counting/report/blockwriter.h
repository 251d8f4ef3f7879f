#pragma once

// Writing a report in blocks of bytes, UTF-8 encoded where it holds text, with the first failed
// write kept rather than repeated.

#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

class QIODevice;

// The most bytes that putUtf8 writes for text: three a code unit (a surrogate pair takes four
// for its two).
inline qsizetype utf8Bound(QStringView text)
{
    return 3 * text.size();
}

// Writes the UTF-8 bytes of text at out, which has room for utf8Bound(text) bytes, and returns
// their end: the bytes QString::toUtf8 gives, a lone surrogate written as '?' as it writes one,
// but with nothing allocated, so that a listing that has started cannot run out of memory.
char *putUtf8(char *out, QStringView text);

// The bytes of a report, gathered into blocks of capacity bytes before they are written to out.
// Once a write fails (the reader is gone, the disk is full), nothing more is written.
class BlockWriter {
public:
    // Takes all the memory it needs now.
    explicit BlockWriter(QIODevice &device);
    static constexpr qsizetype capacity = 1 << 16;

    // Appends bytes, at most capacity of them, writing the block once it is full.
    void append(const char *bytes, qsizetype size);
    // Appends the UTF-8 bytes of text, of any length, in pieces that fit a block.
    void appendUtf8(QStringView text);
    // Writes bytes at once, after what is gathered.
    void write(const char *bytes, qsizetype size);
    // Writes what is gathered.
    void flush();
    bool failed() const { return writeFailed; }

private:
    QIODevice &out;
    QByteArray buffer;
    bool writeFailed = false;
};
