#include "terminaloutput.h"

#include <cstring>
#include <utility>

namespace {

// How many bytes of the character whose first byte is at[0] (with rest bytes from it on) must be
// seen to tell whether it is one to escape: 1 for C0 (but the line feed) and DEL; 2 for the lead
// byte 0xC2, which C1 shares with letters; 3 for 0xE2 followed by 0x80, 0x81 or nothing yet, as
// the bidirectional controls begin; 0 for any other byte.
int bytesToTell(const unsigned char *at, qsizetype rest)
{
    if ((at[0] < 0x20 && at[0] != '\n') || at[0] == 0x7f)
        return 1;
    if (at[0] == 0xc2)
        return 2;
    if (at[0] == 0xe2 && (rest < 2 || at[1] == 0x80 || at[1] == 0x81))
        return 3;
    return 0;
}

// The code point of the character of length bytes at at if it is one to escape; -1 otherwise.
int controlAt(const unsigned char *at, int length)
{
    if (length == 1)
        return at[0];
    if (length == 2) {
        const int codePoint = ((at[0] & 0x1f) << 6) | (at[1] & 0x3f);
        return (at[1] & 0xc0) == 0x80 && codePoint <= 0x9f ? codePoint : -1;
    }
    const int codePoint = ((at[0] & 0x0f) << 12) | ((at[1] & 0x3f) << 6) | (at[2] & 0x3f);
    const bool bidirectional =
            (codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069);
    return (at[2] & 0xc0) == 0x80 && bidirectional ? codePoint : -1;
}

// The escaping of escapeControls, which hands each piece of what it writes to write(bytes, size).
template <typename Write>
qsizetype escapeInto(const char *data, qsizetype size, bool atEnd, Write &&write)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    qsizetype plain = 0; // where the bytes not yet written start
    for (qsizetype i = 0; i < size; ++i) {
        const int length = bytesToTell(bytes + i, size - i);
        if (length == 0)
            continue;
        if (size - i < length) {
            if (atEnd)
                break; // a character cut short by the end is no control
            write(data + plain, i - plain);
            return i;
        }
        const int codePoint = controlAt(bytes + i, length);
        if (codePoint < 0)
            continue;
        write(data + plain, i - plain);
        constexpr char hexDigits[] = "0123456789abcdef";
        const int digits = length == 1 ? 2 : 4;
        char escape[6] = {'\\', length == 1 ? 'x' : 'u'};
        for (int d = 0; d < digits; ++d)
            escape[2 + d] = hexDigits[(codePoint >> (4 * (digits - 1 - d))) & 0xf];
        write(escape, 2 + digits);
        i += length - 1;
        plain = i + 1;
    }
    write(data + plain, size - plain);
    return size;
}

} // namespace

qsizetype escapeControls(const char *data, qsizetype size, bool atEnd, QByteArray &out)
{
    // Qt 5 takes an int, as its byte arrays hold at most 2 GiB.
    return escapeInto(data, size, atEnd,
                      [&out](const char *piece, qsizetype length) { out.append(piece, int(length)); });
}

QByteArray escapedControls(const QByteArray &bytes)
{
    QByteArray out;
    escapeControls(bytes.constData(), bytes.size(), true, out);
    return out;
}

TerminalOutput::TerminalOutput(QIODevice &device) : target(device)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TerminalOutput::~TerminalOutput()
{
    TerminalOutput::close();
}

void TerminalOutput::close()
{
    if (!isOpen())
        return;
    if (heldSize > 0) {
        char rest[sizeof held];
        std::memcpy(rest, held, std::size_t(heldSize));
        escapeTo(rest, std::exchange(heldSize, 0), true);
    }
    QIODevice::close();
}

qint64 TerminalOutput::writeData(const char *data, qint64 size)
{
    qsizetype from = 0;
    bool written = true;
    if (heldSize > 0) {
        // The held bytes with enough of the new ones to tell what their character is.
        char joined[sizeof held + 1];
        const qsizetype added = qMin(qsizetype(size), qsizetype(sizeof joined) - heldSize);
        std::memcpy(joined, held, std::size_t(heldSize));
        std::memcpy(joined + heldSize, data, std::size_t(added));
        const qsizetype before = std::exchange(heldSize, 0);
        written = escapeTo(joined, before + added, false);
        // Still undecided, the character holds some of the held bytes and all of the new ones.
        if (heldSize > added)
            return written ? size : -1;
        // What is left of the joined bytes is new bytes alone, which are read again below.
        from = added - heldSize;
        heldSize = 0;
    }
    if (!escapeTo(data + from, qsizetype(size) - from, false))
        written = false;
    return written ? size : -1;
}

bool TerminalOutput::escapeTo(const char *data, qsizetype size, bool atEnd)
{
    bool written = true;
    const qsizetype taken = escapeInto(data, size, atEnd, [&](const char *piece, qsizetype length) {
        if (length > 0 && target.write(piece, length) != length)
            written = false;
    });
    heldSize = size - taken;
    std::memcpy(held, data + taken, std::size_t(heldSize));
    return written;
}
