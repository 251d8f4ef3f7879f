#pragma once

// Writing a report in blocks of bytes, with the first failed write kept rather than repeated.

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Writes the size bytes of a word at out and returns their end: as they are, or, where the
// tally holds loneSurrogates, with each lone surrogate as '?', as QString::toUtf8 writes one.
char *putWord(char *out, const char *bytes, qsizetype size, bool loneSurrogates);

// The bytes of a report, gathered into blocks of capacity bytes before they are written to out.
// Once a write fails (the reader is gone, the disk is full), nothing more is written.
class BlockWriter {
public:
    // Takes all the memory it needs now.
    explicit BlockWriter(QIODevice &device);
    static constexpr qsizetype capacity = 1 << 16;

    // Appends bytes, at most capacity of them, writing the block once it is full.
    void append(const char *bytes, qsizetype size);
    // Appends the bytes of a word of any length, as putWord writes them, in pieces that fit a
    // block.
    void appendWord(const char *bytes, qsizetype size, bool loneSurrogates);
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
