// Decoding a file's bytes.

#include "counting/scan/decoding.h"

#include <QFileDevice>
#include <QTextStream>

#include <algorithm>
#include <cstring>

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
