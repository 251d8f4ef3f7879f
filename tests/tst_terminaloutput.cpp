// The escaping of the control characters of a report written to a terminal: which characters are
// escaped and how, that every other byte is left as it is, the characters beyond ASCII whose
// bytes look like those of a control among them, and that a report written in pieces split
// anywhere, even within a character, is escaped as if it were written whole.

#include "terminaloutput.h"

#include <QBuffer>
#include <QtTest>

class TestTerminalOutput : public QObject {
    Q_OBJECT

private slots:
    void escape_data();
    void escape();
    void inPieces_data() { escape_data(); }
    void inPieces();
};

void TestTerminalOutput::escape_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("plain words and line feeds") << QByteArray("(2) b\n(1) a\n") << QByteArray("(2) b\n(1) a\n");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    QTest::newRow("an escape sequence that retitles the window")
            << QByteArray("a\x1b]0;title\x07z (1)\n") << QByteArray("a\\x1b]0;title\\x07z (1)\n");
    QTest::newRow("one that colours what follows") << QByteArray("\x1b[31mred\n") << QByteArray("\\x1b[31mred\n");
    QTest::newRow("NUL, the first C0") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    QTest::newRow("tab, carriage return and the last C0") << QByteArray("\t\r\x1f") << QByteArray("\\x09\\x0d\\x1f");
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("a\\x7f");
    QTest::newRow("backspaces that hide what comes before")
            << QByteArray("secret\b\b\b\b\b\b") << QByteArray("secret\\x08\\x08\\x08\\x08\\x08\\x08");
    QTest::newRow("space, tilde and a backslash") << QByteArray(" ~\\x") << QByteArray(" ~\\x");

    QTest::newRow("U+0080, the first C1") << QByteArray("a\xc2\x80z") << QByteArray("a\\u0080z");
    QTest::newRow("U+009B, the C1 sequence introducer") << QByteArray("\xc2\x9bK") << QByteArray("\\u009bK");
    QTest::newRow("U+009F, the last C1") << QByteArray("\xc2\x9f") << QByteArray("\\u009f");
    QTest::newRow("U+00A0 and U+00BF, after C1") << QByteArray("\xc2\xa0\xc2\xbf") << QByteArray("\xc2\xa0\xc2\xbf");
    QTest::newRow("letters whose bytes hold 0x80 to 0x9F")
            << QByteArray("\xc3\x80\xd1\x8f\xe4\xb8\x9f\xf0\x9f\x98\x80")
            << QByteArray("\xc3\x80\xd1\x8f\xe4\xb8\x9f\xf0\x9f\x98\x80");

    QTest::newRow("U+202A to U+202E, the embeddings and overrides")
            << QByteArray("\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xaetxt.exe")
            << QByteArray("\\u202a\\u202b\\u202c\\u202d\\u202etxt.exe");
    QTest::newRow("U+2066 to U+2069, the isolates") << QByteArray("\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9")
                                                    << QByteArray("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("U+2029, U+202F, U+2065 and U+206A, beside them")
            << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa")
            << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
    QTest::newRow("an em dash and the euro sign")
            << QByteArray("\xe2\x80\x94\xe2\x82\xac") << QByteArray("\xe2\x80\x94\xe2\x82\xac");

    // Bytes that are not UTF-8 (the reports never hold them) stay as they are.
    QTest::newRow("a lead byte without its continuation")
            << QByteArray("\xc2q\xe2\x80z") << QByteArray("\xc2q\xe2\x80z");
    QTest::newRow("a lead byte before a C1") << QByteArray("\xc2\xc2\x85") << QByteArray("\xc2\\u0085");
    QTest::newRow("two bytes of three before a C1") << QByteArray("\xe2\x80\xc2\x85") << QByteArray("\xe2\x80\\u0085");
    QTest::newRow("cut short at the end") << QByteArray("a\xe2\x80") << QByteArray("a\xe2\x80");
}

void TestTerminalOutput::escape()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);
    QCOMPARE(escapedControls(text), escaped);
}

// Written through the device in two pieces split at each place, and one byte at a time.
void TestTerminalOutput::inPieces()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);
    for (int split = 0; split <= int(text.size()); ++split) {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        {
            TerminalOutput terminal(buffer);
            QCOMPARE(terminal.write(text.left(split)), qint64(split));
            QCOMPARE(terminal.write(text.mid(split)), qint64(text.size() - split));
        }
        QVERIFY2(buffer.data() == escaped, qPrintable(QStringLiteral("split at %1").arg(split)));
    }
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    TerminalOutput terminal(buffer);
    for (const char byte : text)
        QCOMPARE(terminal.write(&byte, 1), qint64(1));
    terminal.close();
    QCOMPARE(buffer.data(), escaped);
}

QTEST_GUILESS_MAIN(TestTerminalOutput)
#include "tst_terminaloutput.moc"
