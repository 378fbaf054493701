/*
 * Checks IniFile on real files: a test sets up raw text or starts without a file, lets IniFile
 * read or change it, and compares the values or the exact bytes saved. Changes are followed by
 * Save and then read back as bytes, so spelling, order and comments count too. One temporary
 * folder serves the whole run, so files outlast the slot or row that made them, and a test that
 * needs a known start writes its file anew.
 */
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/PathBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

void WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The marker keeps a file that cannot be opened from passing for an empty one.
QByteArray ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Holds one case for each reading rule: blanks around a value, an empty value, a number above the
// int maximum of 2147483647, a word where a number is asked for, and a section without keys. Three
// tests read it, so a changed line can affect several of them.
const QByteArray HandMade = "; about this file\n"
                            "[Options]\n"
                            "Name = Docs  \n"
                            "empty=\n"
                            "count=12\n"
                            "huge=99999999999\n"
                            "word=twelve\n"
                            "; before other\n"
                            "[other]\n"
                            "k=v\n"
                            "[hollow]\n";

} // namespace

class IniFileTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }

private slots:
    void readsTextsWithDefaults_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("value trimmed") << "Options" << "Name" << "Docs";
        QTest::newRow("names ignore case") << "OPTIONS" << "name" << "Docs";
        // An empty value counts as found and is returned as it is; the default is for an absent
        // key or section.
        QTest::newRow("empty value is empty") << "options" << "empty" << "";
        QTest::newRow("absent key") << "options" << "nothing" << "<default>";
        QTest::newRow("absent section") << "nowhere" << "name" << "<default>";
        QTest::newRow("empty section") << "hollow" << "k" << "<default>";
    }
    void readsTextsWithDefaults()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        WriteText(Path("read.ini"), HandMade);
        const IniFile file(Path("read.ini"));
        QCOMPARE(file.ReadString(section, key, "<default>"), expected);
    }

    void readsIntegersWithDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected");
        QTest::addColumn<qint64>("expected64");
        QTest::newRow("number") << "count" << 12 << qint64(12);
        // Too large for an int, so ReadInteger gives the default. Cutting the value to 32 bits
        // would give 1215752191, a wrong number that looks valid.
        QTest::newRow("beyond int") << "huge" << -1 << qint64(99999999999);
        QTest::newRow("text") << "word" << -1 << qint64(-1);
        // Valid as text, but as a number an empty value gives the default.
        QTest::newRow("empty") << "empty" << -1 << qint64(-1);
        QTest::newRow("absent") << "nothing" << -1 << qint64(-1);
    }
    void readsIntegersWithDefaults()
    {
        QFETCH(QString, key);
        QFETCH(int, expected);
        QFETCH(qint64, expected64);
        WriteText(Path("read.ini"), HandMade);
        const IniFile file(Path("read.ini"));
        QCOMPARE(file.ReadInteger("options", key, -1), expected);
        QCOMPARE(file.ReadInt64("options", key, -1), expected64);
    }

    // Values read back whole: blanks and quotes at their ends, and bytes that are not UTF-8.
    void valuesReadBackWhole_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("line");  // as written to the file
        QTest::newRow("blank at the end") << "/data/Projects " << QByteArray("v=\"/data/Projects \"");
        QTest::newRow("blanks at the start") << "  two" << QByteArray("v=\"  two\"");
        QTest::newRow("tab") << "\tx" << QByteArray("v=\"\tx\"");
        // Writing adds an outer pair of quotes and reading takes off one pair, no more, so the
        // value's own quotes survive. By the same rule a single quote is stored as three.
        QTest::newRow("quoted text") << "\"q\"" << QByteArray("v=\"\"q\"\"");
        QTest::newRow("one quote") << "\"" << QByteArray("v=\"\"\"");
        // Blanks and quotes inside a value are not lost by trimming or unquoting its ends, so it
        // is written bare.
        QTest::newRow("blank inside, as ever") << "a b" << QByteArray("v=a b");
        QTest::newRow("quote inside, as ever") << "a\"b" << QByteArray("v=a\"b");
        // The byte is not valid UTF-8. PathFromBytes carries it in the QString in a form that is
        // written back as the same byte.
        QTest::newRow("Latin-1 byte") << PathFromBytes("/caf\xe9") << QByteArray("v=/caf\xe9");
        QTest::newRow("empty") << "" << QByteArray("v=");
    }
    void valuesReadBackWhole()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, line);
        {
            IniFile file(Path("whole.ini"));
            file.WriteString("s", "v", value);
            file.Save();
        }
        // From the second row on, the file already holds v from the row before. Comparing the
        // whole file shows that the value was replaced and no second line added.
        QCOMPARE(ReadText(Path("whole.ini")), "[s]\n" + line + "\n");
        QCOMPARE(IniFile(Path("whole.ini")).ReadString("s", "v", "<absent>"), value);
    }

    void existenceOfSectionsAndKeys()
    {
        WriteText(Path("exist.ini"), HandMade);
        const IniFile file(Path("exist.ini"));
        QVERIFY(file.SectionExists("OTHER"));
        QVERIFY(!file.SectionExists("hollow"));   // a header without keys does not count
        QVERIFY(!file.SectionExists("nowhere"));
        QVERIFY(file.ValueExists("options", "EMPTY"));
        QVERIFY(!file.ValueExists("options", "nothing"));
        QVERIFY(!file.ValueExists("nowhere", "name"));
    }

    void missingFileReadsEmptyAndIsCreated()
    {
        IniFile file(Path("fresh.ini"));
        // Opening a missing file is no error: a read gives the default, and the Save below creates
        // the file with its keys in the order they were written.
        QCOMPARE(file.ReadString("a", "b", "<default>"), QString("<default>"));
        file.WriteString("s", "k", "v");
        file.WriteInteger("s", "n", -7);
        file.Save();
        QCOMPARE(ReadText(Path("fresh.ini")), QByteArray("[s]\nk=v\nn=-7\n"));
#ifndef Q_OS_WIN
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                            | QFileDevice::WriteOther;
        // The new file must give group and others neither read nor write access.
        QCOMPARE(QFile::permissions(Path("fresh.ini")) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(Path("fresh.ini")) & QFileDevice::ReadOwner);
#endif
    }

    // Changing, adding, erasing and deleting leaves every other line, comment and order in place.
    void writingKeepsWhatItDoesNotTouch()
    {
        WriteText(Path("keep.ini"), "; about this file\n"
                                    "\n"
                                    "[Options]\n"
                                    "Name = Docs\n"
                                    "; about count\n"
                                    "count=12\n"
                                    "gone=1\n"
                                    "[drop]\n"
                                    "x=1\n"
                                    "# before other\n"
                                    "[other]\n"
                                    "k=v\n"
                                    "; at the very end\n");
        IniFile file(Path("keep.ini"));
        // The key is found without regard to case and keeps the file's spelling, Name, while the
        // blanks around the equals sign go.
        file.WriteString("options", "NAME", "Music");
        file.WriteInteger("options", "added", 5);
        file.DeleteKey("options", "gone");
        // A comment line stays with what follows it, so "# before other" survives the removal of
        // [drop] above it.
        file.EraseSection("DROP");
        file.WriteString("new", "k", "v2");
        file.Save();
        // The empty line of the input is not kept. The new key goes behind the last one left in
        // its section, [new] goes behind the last section, and the closing comment stays at the
        // end.
        QCOMPARE(ReadText(Path("keep.ini")), QByteArray("; about this file\n"
                                                        "[Options]\n"
                                                        "Name=Music\n"
                                                        "; about count\n"
                                                        "count=12\n"
                                                        "added=5\n"
                                                        "# before other\n"
                                                        "[other]\n"
                                                        "k=v\n"
                                                        "[new]\n"
                                                        "k=v2\n"
                                                        "; at the very end\n"));
        // The next save changes nothing.
        IniFile(Path("keep.ini")).Save();
        // One occurrence each shows that loading and saving again does not double the comments at
        // either end of the file.
        QCOMPARE(ReadText(Path("keep.ini")).count("; at the very end"), 1);
        QCOMPARE(ReadText(Path("keep.ini")).count("; about this file"), 1);
    }

    // The new file is renamed into place: a second name of the old file still sees the old bytes whole.
    void saveReplacesTheFileWhole()
    {
#ifdef Q_OS_WIN
        QSKIP("hard links are a POSIX fixture");
#else
        const QByteArray old = "[s]\nk=old\n";
        WriteText(Path("whole.ini"), old);
        // A hard link is a second name for the same file. Writing in place would change what both
        // names show, while a rename over whole.ini leaves the link on the old file.
        QVERIFY(::link(QFile::encodeName(Path("whole.ini")).constData(),
                       QFile::encodeName(Path("whole-link.ini")).constData()) == 0);
        IniFile file(Path("whole.ini"));
        file.WriteString("s", "k", "new");
        file.Save();
        QCOMPARE(ReadText(Path("whole.ini")), QByteArray("[s]\nk=new\n"));
        QCOMPARE(ReadText(Path("whole-link.ini")), old);
#endif
    }

    void failedWritesNameTheFileAndLeaveItAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::newRow("folder missing") << "no-such-folder/x.ini" << "v";
        QTest::newRow("folder is a file") << "plain.txt/x.ini" << "v";
        QTest::newRow("file is a folder") << "folder.ini" << "v";
        // Stored as it stands, this value would read back as two entries, k=a and b=c, so it has
        // to be refused. The carriage return in the next row is refused too.
        QTest::newRow("line feed in value") << "kept.ini" << "a\nb=c";
        QTest::newRow("carriage return in value") << "kept.ini" << "a\r[s]";
    }
    void failedWritesNameTheFileAndLeaveItAlone()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        WriteText(Path("plain.txt"), "text");
        WriteText(Path("kept.ini"), "[s]\nk=old\n");
        // mkpath also succeeds when the folder is already there, as it is from the second row on.
        QVERIFY(QDir(dir.path()).mkpath("folder.ini"));
        const QString full = Path(path);
        // The error may come from opening, writing or saving. Any of these passes, as long as the
        // message holds the full path.
        try {
            IniFile file(full);
            file.WriteString("s", "k", value);
            file.Save();
            QFAIL("no error raised");
        } catch (const Error& error) {
            QVERIFY2(error.Message().contains(full), qPrintable(error.Message()));
        }
        QCOMPARE(ReadText(Path("kept.ini")), QByteArray("[s]\nk=old\n"));
        QCOMPARE(ReadText(Path("plain.txt")), QByteArray("text"));
    }
};

QTEST_GUILESS_MAIN(IniFileTest)
#include "test_inifile.moc"
