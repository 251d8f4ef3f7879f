// Decoding a file's bytes.

#include "counting/scan/decoding.h"

#include "counting/scan/wordrules.h"
#include "counting/scan/wordscan.h"

#include <QFileDevice>
#include <QTextStream>
#include <qalgorithms.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char utf8Mark[] = "\xef\xbb\xbf";

bool startsWithMark(const char *bytes, qsizetype size)
{
    return size >= 3 && std::memcmp(bytes, utf8Mark, 3) == 0;
}

bool isContinuation(char c)
{
    return (uchar(c) & 0xc0) == 0x80;
}

// Replays bytes already read from a device, then the rest of the device: QTextStream reads a file
// with a wide byte-order mark from its first byte, which the check for the mark has taken.
class ReplayDevice : public QIODevice {
public:
    ReplayDevice(const QByteArray &replayed, QIODevice &source) : head(replayed), rest(source) { }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (offset < head.size()) {
            const qint64 n = qMin<qint64>(maxSize, head.size() - offset);
            std::memcpy(data, head.constData() + offset, std::size_t(n));
            offset += n;
            return n;
        }
        return rest.read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray &head;
    qint64 offset = 0;
    QIODevice &rest;
};

// Whether the bytes at i of the size bytes at p start a valid two-byte sequence (U+0080 to
// U+07FF).
bool twoBytesAt(const uchar *p, qsizetype i, qsizetype size)
{
    return p[i] >= 0xc2 && p[i] <= 0xdf && i + 1 < size && (p[i + 1] & 0xc0) == 0x80;
}

// The character of the valid UTF-8 sequence of three or four bytes at i of the size bytes at p,
// and its length; a length of 0 if there is none there, or it is the byte-order mark, which Qt
// skips at the start of what it decodes, or a noncharacter, which some Qt versions replace: those
// take the exact way. (Two-byte sequences are taken before, by twoBytesAt.)
qsizetype longerSequenceAt(const uchar *p, qsizetype i, qsizetype size, char32_t &c)
{
    const auto continues = [&](qsizetype at) { return at < size && (p[at] & 0xc0) == 0x80; };
    const uchar lead = p[i];
    qsizetype length = 0;
    if (lead >= 0xe0 && lead <= 0xef && continues(i + 1) && continues(i + 2)) {
        c = char32_t(lead & 0x0f) << 12 | char32_t(p[i + 1] & 0x3f) << 6 | (p[i + 2] & 0x3f);
        // Below U+0800 is an overlong form, and U+D800 to U+DFFF are surrogates.
        length = c < 0x800 || (c >= 0xd800 && c <= 0xdfff) ? 0 : 3;
    } else if (lead >= 0xf0 && lead <= 0xf4 && continues(i + 1) && continues(i + 2) && continues(i + 3)) {
        c = char32_t(lead & 0x07) << 18 | char32_t(p[i + 1] & 0x3f) << 12 | char32_t(p[i + 2] & 0x3f) << 6
                | (p[i + 3] & 0x3f);
        length = c < 0x10000 || c > 0x10ffff ? 0 : 4;
    }
    const bool exact = c == 0xfeff || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
    return exact ? 0 : length;
}

// Whether a character of a token may be one that trimming or the word rule looks at: the
// rejecting ASCII (the ASCII white space among it; spaces and line feeds end tokens), and the
// white space beyond ASCII with room around it (Qt's tables of some Unicode versions differ
// there). Of the general punctuation, only the spaces and the format characters beside them are
// looked at: the dashes, quotation marks and ellipsis of prose (U+2010 to U+2027) and the primes
// and angle quotes (U+2030 to U+205E) leave a token plain.
bool mayMatter(char32_t c)
{
    if (c < 0x80)
        return WordRules::isRejectingAscii(char16_t(c));
    if (c < 0x2000)
        return c == 0x85 || c == 0xa0 || c == 0x1680 || c == 0x180e;
    if (c > 0x206f)
        return c == 0x3000;
    return c <= 0x200f || (c >= 0x2028 && c <= 0x202f) || c >= 0x205f;
}

// Of the 16 bytes at p, widens to units (room for 16 code units) those before the first that
// is beyond ASCII, a comma or one of tab to carriage return, and returns how many they are:
// bytes that are their own code unit and leave a token plain. (The line feed among them ends
// tokens, so no token holds one.)
int widenPlainAscii(const uchar *p, char16_t *units)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i stops = WordScan::rejectingBytes(v);
    const unsigned stopBits = unsigned(_mm_movemask_epi8(stops) | _mm_movemask_epi8(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(units), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    return stopBits == 0 ? 16 : int(qCountTrailingZeroBits(stopBits));
#else
    Q_UNUSED(p);
    Q_UNUSED(units);
    return 0;
#endif
}

// Decodes the valid UTF-8 of one token a run of characters at a time: runs of ASCII, and of
// two-byte characters, a block of bytes at once while a block is readable, the rest one by one.
struct TokenDecoder {
    const uchar *const p;
    const qsizetype size;
    const qsizetype readable;
    char16_t *const units;
    qsizetype i = 0; // the next byte
    qsizetype written = 0;
    bool plain = true; // no character met that trimming removes or that rejects a token
    bool spaces = false; // a two-byte character met that is white space
    bool comma = false; // a comma met: the decoding stops there

    bool blockReadable() const { return readable - i >= 16; }

    // The ASCII from i on, up to the next byte beyond it or a comma.
    void ascii()
    {
        const qsizetype run = blockReadable() ? qMin<qsizetype>(widenPlainAscii(p + i, units + written), size - i) : 0;
        if (run > 0) {
            written += run;
            i += run;
            return;
        }
        do {
            if (p[i] == ',') {
                comma = true;
                return;
            }
            if (p[i] != '\r') {
                plain = plain && !mayMatter(p[i]);
                units[written++] = p[i];
            }
            ++i;
        } while (i < size && p[i] < 0x80);
    }

    // Two-byte characters from i on (U+0080 to U+07FF, most letters of the alphabets beyond
    // ASCII: no mark and no noncharacter among them, and of the white space only U+0085 and
    // U+00A0); false if none is there.
    bool twoBytes()
    {
        if (blockReadable() && p[i] >= 0xc2 && p[i] <= 0xdf) {
            bool white = false;
            const int run =
                    Decoding::twoByteRun(p + i, int(qMin<qsizetype>(8, (size - i) / 2)), units + written, white);
            if (run > 0) {
                spaces = spaces || white;
                written += run;
                i += 2 * qsizetype(run);
                return true;
            }
        }
        if (!twoBytesAt(p, i, size))
            return false;
        const auto c = char16_t((p[i] & 0x1f) << 6 | (p[i + 1] & 0x3f));
        spaces = spaces || c == 0x85 || c == 0xa0;
        units[written++] = c;
        i += 2;
        return true;
    }

    // A sequence of three or four bytes at i; false if there is none that is taken here.
    bool longer()
    {
        char32_t c = 0;
        const qsizetype length = longerSequenceAt(p, i, size, c);
        if (length == 0)
            return false;
        plain = plain && !mayMatter(c);
        if (c < 0x10000) {
            units[written++] = char16_t(c);
        } else {
            units[written++] = char16_t(0xd7c0 + (c >> 10));
            units[written++] = char16_t(0xdc00 | (c & 0x3ff));
        }
        i += length;
        return true;
    }
};

// Writes the text of a token that is not all valid UTF-8 to units, as decodeToken, and returns
// its length: decoded with the separator after it, as it is decoded within the text, so that what
// a sequence cut short by the separator becomes does not depend on what follows the separator.
// (Apart, so that the decoding of valid tokens keeps its registers.)
Q_NEVER_INLINE qsizetype decodeTokenWhole(const char *bytes, qsizetype size, char16_t *units)
{
    const QString text = Decoding::decodeUtf8(bytes, size + 1, false);
    Q_ASSERT(!text.isEmpty() && text.size() <= size + 1 && WordRules::isSeparator(text.back().unicode()));
    const auto *decoded = reinterpret_cast<const char16_t *>(text.utf16());
    std::copy(decoded, decoded + text.size() - 1, units);
    return text.size() - 1;
}

} // namespace

bool Decoding::startsWide(const char *head, qsizetype size)
{
    const auto startsWith = [&](const char *mark, qsizetype length) {
        return size >= length && std::memcmp(head, mark, std::size_t(length)) == 0;
    };
    // The marks are given with their lengths, since UTF-32's starts with two NULs.
    return startsWith("\xff\xfe", 2) || startsWith("\xfe\xff", 2)
            || startsWith("\0\0\xfe\xff", 4); // NOLINT(bugprone-string-literal-with-embedded-nul)
}

qsizetype Decoding::decodableEnd(const char *bytes, qsizetype size)
{
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        if (!isContinuation(bytes[i]))
            return uchar(bytes[i]) < 0x80 ? i + 1 : i;
    }
    return size >= 4 ? size : 0;
}

QString Decoding::decodeUtf8(const char *bytes, qsizetype size, bool startOfFile)
{
    if (startOfFile && startsWithMark(bytes, size)) {
        bytes += 3;
        size -= 3;
    }
    // QString::fromUtf8 skips a byte-order mark at the start of what it decodes; inside the
    // text, one is a character like any other.
    int marks = 0;
    while (startsWithMark(bytes, size)) {
        ++marks;
        bytes += 3;
        size -= 3;
    }
    QString text = QString::fromUtf8(bytes, int(size));
    if (marks > 0)
        text.prepend(QString(marks, QChar(0xfeff)));
    if (std::memchr(bytes, '\r', std::size_t(size)))
        text.remove(QLatin1Char('\r'));
    return text;
}

qsizetype Decoding::decodeToken(const char *bytes, qsizetype size, qsizetype readable, char16_t *units, bool &plain)
{
    TokenDecoder decoder{reinterpret_cast<const uchar *>(bytes), size, readable, units};
    while (decoder.i < size && !decoder.comma) {
        if (decoder.p[decoder.i] < 0x80)
            decoder.ascii();
        else if (!decoder.twoBytes() && !decoder.longer())
            break;
    }
    // A comma is no byte of a longer sequence, valid or not, and trimming never removes it.
    if (decoder.comma)
        return -1;
    if (decoder.i == size) {
        plain = decoder.plain && !decoder.spaces;
        return decoder.written;
    }
    plain = false;
    return decodeTokenWhole(bytes, size, units);
}

bool Decoding::readWideText(QIODevice &input, const QByteArray &head, int chunkUnits,
                            const std::function<void(const QString &)> &text)
{
    ReplayDevice device(head, input);
    device.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream in(&device);
    for (;;) {
        const QString chunk = in.read(chunkUnits);
        // The stream takes a failed read for the end of the file, and the next successful read
        // would clear the error, so it is checked after every chunk.
        if (readFailed(input))
            return false;
        if (chunk.isEmpty())
            return true;
        text(chunk);
    }
}

bool Decoding::readFailed(const QIODevice &input)
{
    const auto *file = qobject_cast<const QFileDevice *>(&input);
    return file && file->error() != QFileDevice::NoError;
}
