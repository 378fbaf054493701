// Pieces deflated apart and joined: the joined data must be one deflate stream that inflates to
// the pieces' bytes one after another, ending exactly where the data ends.
#include "zip/DeflateChunk.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QTest>
#include <zlib.h>

namespace {

QByteArray Piece(const QString& kind, int size, int seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator{quint32(seed)};
    if (kind == "noise") {
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
    } else if (kind == "text") {
        const QByteArray line = "Backup sets keep files safe; zip archives keep them small.\n";
        for (int i = 0; i < size; ++i)
            bytes[i] = line[(i + seed) % line.size()];
    } else if (kind == "words") {
        for (char& byte : bytes)
            byte = "abcdefgh \n"[generator.bounded(10)];
    }  // "zeros" stay zero
    return bytes;
}

// Inflates raw deflate data whole; error is set when the stream is broken or does not end at
// the end of the data.
QByteArray Inflate(const QByteArray& data, QString& error)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        error = "inflateInit2 failed";
        return {};
    }
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    int state = Z_OK;
    while (state == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        state = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        if (state == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    if (state != Z_STREAM_END)
        error = QStringLiteral("inflate ended with %1").arg(state);
    else if (stream.avail_in != 0)
        error = QStringLiteral("%1 bytes after the end of the stream").arg(stream.avail_in);
    inflateEnd(&stream);
    return out;
}

}  // namespace

class DeflateChunkTest : public QObject {
    Q_OBJECT
private slots:
    void piecesJoin_data();
    void piecesJoin();
};

void DeflateChunkTest::piecesJoin_data()
{
    // Each row: the pieces as kind:size, deflated apart in that order.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<int>("level");
    QTest::newRow("one piece") << QStringList{"text:100000"} << 6;
    QTest::newRow("text pieces") << QStringList{"text:300000", "text:300000", "text:12345"} << 6;
    QTest::newRow("noise gives stored blocks") << QStringList{"noise:200000", "noise:70001", "noise:5"} << 6;
    QTest::newRow("noise then text") << QStringList{"noise:150000", "words:150000", "text:1"} << 6;
    QTest::newRow("zeros and tiny pieces") << QStringList{"zeros:1000000", "text:1", "noise:1", "zeros:2"} << 6;
    QTest::newRow("an empty piece between") << QStringList{"words:50000", "zeros:0", "words:50000"} << 6;
    QTest::newRow("level 1") << QStringList{"words:400000", "noise:40000", "words:400000"} << 1;
    QTest::newRow("level 9") << QStringList{"words:400000", "text:40000", "words:400000"} << 9;
}

void DeflateChunkTest::piecesJoin()
{
    QFETCH(QStringList, pieces);
    QFETCH(int, level);
    DeflateChunk deflater;
    QByteArray expected;
    QByteArray joined;
    std::vector<char> out;
    for (int i = 0; i < pieces.size(); ++i) {
        const QStringList parts = pieces[i].split(u':');
        const QByteArray data = Piece(parts[0], parts[1].toInt(), i);
        expected += data;
        const bool last = i + 1 == pieces.size();
        QVERIFY(deflater.Deflate(data.constData(), std::size_t(data.size()), level, last, out));
        if (!last)  // a piece others follow ends on a byte boundary with an empty stored block
            QCOMPARE(QByteArray(out.data() + out.size() - 4, 4), QByteArray("\x00\x00\xff\xff", 4));
        joined.append(out.data(), qsizetype(out.size()));
    }
    QString error;
    const QByteArray inflated = Inflate(joined, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(inflated.size(), expected.size());
    QVERIFY(inflated == expected);
}

QTEST_GUILESS_MAIN(DeflateChunkTest)
#include "test_deflatechunk.moc"
