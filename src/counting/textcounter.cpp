// The counter of a text in pieces.

#include "counting/textcounter.h"

#include "counting/decoding.h"
#include "counting/wordscan.h"

#include <algorithm>

namespace {

// A token this long is watched for whether it can still be a word: shorter ones cost little to
// keep, and watching every token would cost a pass over the text.
constexpr qsizetype worthWatching = 1 << 16;

} // namespace

TextCounter::TextCounter(WordTally &tally, bool startsFile)
    : TextCounter([&tally](const QStringView *words, int count) { tallyBatch(tally, words, count); }, startsFile)
{
}

TextCounter::TextCounter(WordBatches wordBatches, bool startsFile)
    : batches(std::move(wordBatches)), atStart(startsFile), text(std::size_t(wordPadding), u'\0')
{
}

// Makes the first size code units the pending text, with the padding after them. The buffer
// keeps its size, so that the next piece is not zero-filled before it is copied in.
void TextCounter::setPending(qsizetype size)
{
    pending = size;
    if (text.size() < std::size_t(pending + wordPadding))
        text.resize(std::size_t(pending + wordPadding));
    std::fill_n(text.begin() + pending, wordPadding, u'\0');
}

void TextCounter::append(const char16_t *units, qsizetype size)
{
    const qsizetype from = pending;
    setPending(pending + size);
    std::copy(units, units + size, text.begin() + from);
    countNew(from);
}

qsizetype TextCounter::addBytes(const char *bytes, qsizetype size, bool last)
{
    const qsizetype usable = last ? size : Decoding::decodableEnd(bytes, size);
    const QString decoded = Decoding::decodeUtf8(bytes, usable, atStart && usable > 0);
    atStart = atStart && usable == 0;
    append(reinterpret_cast<const char16_t *>(decoded.utf16()), decoded.size());
    return usable;
}

void TextCounter::addText(const QChar *units, qsizetype size)
{
    append(reinterpret_cast<const char16_t *>(units), size);
}

// Counts the text up to its last separator, the new part starting at from.
void TextCounter::countNew(qsizetype from)
{
    const auto isSeparator = [](char16_t c) { return WordRules::kindOf(c) == WordRules::Separator; };
    if (skipping) {
        const auto separator = std::find_if(text.begin() + from, text.begin() + pending, isSeparator);
        const qsizetype rest = text.begin() + pending - separator;
        std::copy(separator, text.begin() + pending, text.begin() + from);
        setPending(from + rest);
        if (from == pending)
            return;
        skipping = false;
    }
    // Only the new part can hold a separator: the pending part had none.
    qsizetype cut = pending;
    while (cut > from && !isSeparator(text[std::size_t(cut - 1)]))
        --cut;
    if (cut > from) {
        countUpTo(cut);
        std::copy(text.begin() + cut, text.begin() + pending, text.begin());
        setPending(pending - cut);
        watch = Watch();
    }
    watchPending();
}

// Looks at what is new of the pending token, once it is long enough to matter: drops the token
// if it can no longer be a word, and what of it trimming is certain to remove: the white space
// before its first character and, once an inner space has followed a character, the white space
// after its last but one inner space, which still rejects the token if a character follows.
void TextCounter::watchPending()
{
    using WordRules::TokenUnit;
    if (pending < worthWatching)
        return;
    for (qsizetype i = watch.watched; i < pending; ++i) {
        const TokenUnit unit = WordRules::tokenUnit(text[std::size_t(i)]);
        if (unit == TokenUnit::Rejecting || (unit == TokenUnit::Character && watch.spaceAfterCharacter)) {
            setPending(0);
            watch = Watch();
            skipping = true;
            return;
        }
        if (unit == TokenUnit::InnerSpace) {
            watch.spaceAfterCharacter |= watch.seenCharacter;
        } else if (unit == TokenUnit::Character) {
            watch.seenCharacter = true;
            watch.characterEnd = i + 1;
        }
    }
    if (!watch.seenCharacter) {
        setPending(0);
    } else if (watch.spaceAfterCharacter && watch.characterEnd + 1 < pending) {
        // One tab stands for the white space after the last character: it rejects the token
        // if a character follows, and is trimmed away if none does.
        text[std::size_t(watch.characterEnd)] = u'\t';
        setPending(watch.characterEnd + 1);
    }
    watch.watched = pending;
}

void TextCounter::finish()
{
    if (!skipping)
        countUpTo(pending);
    setPending(0);
}

// Counts the words of text[0, end), a batch at a time.
void TextCounter::countUpTo(qsizetype end)
{
    QStringView batch[batchSize];
    int batched = 0;
    forEachWord(QStringView(text.data(), end), [&](QStringView word) {
        batch[batched++] = word;
        if (batched == batchSize) {
            batches(batch, batched);
            batched = 0;
        }
    });
    if (batched > 0)
        batches(batch, batched);
}
