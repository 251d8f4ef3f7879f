#pragma once

// Bytes to UTF-16 as Qt decodes a whole file: UTF-8, as QString::fromUtf8 does, unless the file
// starts with a byte-order mark of UTF-16 or UTF-32, which a text-mode QTextStream then decodes
// by; a UTF-8 mark at the start is skipped; every carriage return is dropped after decoding.
//
// UTF-8 is decoded in pieces cut where that cannot change the result, so the text is the same
// wherever the reads fall: a sequence cut short by a read, or by the end of the file, is replaced
// as it would be anywhere else. (QTextStream replaces an invalid sequence that straddles two of
// its 16 KiB reads by one U+FFFD instead of one per byte, and drops one at the end of the file.)

#include <QString>
#include <QtGlobal>

#include <functional>

class QByteArray;
class QIODevice;

namespace Decoding {

// True when the first bytes of a file hold a byte-order mark of UTF-16 or UTF-32, by which the
// file is decoded.
bool startsWide(const char *head, qsizetype size);

// How many of the UTF-8 bytes can be decoded apart from those that follow them: up to after an
// ASCII byte, before any other byte that is not a continuation, or anywhere past four
// continuation bytes in a row, which no sequence holds.
qsizetype decodableEnd(const char *bytes, qsizetype size);

// The text of UTF-8 bytes cut at decodableEnd, carriage returns dropped. startOfFile: the bytes
// begin the file, where a byte-order mark is skipped; anywhere else one is a character (U+FEFF).
QString decodeUtf8(const char *bytes, qsizetype size, bool startOfFile);

// Reads a file with a wide byte-order mark to its end through a text-mode QTextStream, head (the
// bytes already read from input) first, and passes the text on in pieces of up to chunkUnits
// code units, carriage returns dropped. Returns false if reading failed before the end.
bool readWideText(QIODevice &input, const QByteArray &head, int chunkUnits,
                  const std::function<void(const QString &)> &text);

// Whether the device is a file that reported a read error.
bool readFailed(const QIODevice &input);

} // namespace Decoding
