#pragma once

// A report as a terminal shows it: a word may hold control characters, which a terminal obeys
// rather than shows (an escape sequence can retitle the window, hide lines or move the cursor,
// a bidirectional control reorders what follows it), so they are written as escapes that show
// what they are. Written anywhere else, the report's bytes are left as they are.

#include <QByteArray>
#include <QIODevice>

// Appends the UTF-8 text of data, size bytes, to out with each control character written as an
// escape: C0 (but the line feed, which ends each line of a report) and DEL as \xHH, with the
// code point in two lowercase hexadecimal digits (ESC as \x1b), and C1 (U+0080 to U+009F) and
// the bidirectional controls (U+202A to U+202E and U+2066 to U+2069) as \uHHHH (U+202E as
// \u202e). Every other byte is appended as it is. Returns how many bytes of data it took: all
// of them when atEnd is true, otherwise all but a last one or two that begin a character that
// may need escaping, which wait for the bytes after them.
qsizetype escapeControls(const char *data, qsizetype size, bool atEnd, QByteArray &out);

// The whole text bytes with its control characters escaped.
QByteArray escapedControls(const QByteArray &bytes);

// A device that writes what it is given to another with its control characters escaped; the
// bytes of a character split between two writes are held until the second. It allocates
// nothing, so that a listing that has taken all it needs cannot run out of memory half way
// through. Closing it, as its destructor does, writes the bytes it still holds.
class TerminalOutput : public QIODevice {
public:
    explicit TerminalOutput(QIODevice &device);
    ~TerminalOutput() override;
    bool isSequential() const override { return true; }
    void close() override;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Writes the escaped form of data to the target and holds what it leaves; false if the
    // target did not take all of it.
    bool escapeTo(const char *data, qsizetype size, bool atEnd);
    QIODevice &target;
    char held[2] = {}; // the start of a character whose next bytes have not come yet
    qsizetype heldSize = 0;
};
