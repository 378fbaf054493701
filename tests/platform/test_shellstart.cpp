/*
 * Checks that starting a program reports a missing one, and that its parameter text arrives split
 * into the right arguments.
 */
#include "platform/ShellStart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class ShellStartTest : public QObject {
    Q_OBJECT
private slots:
    void missingProgramIsReported()
    {
        QTemporaryDir dir;
        QVERIFY(!ShellStart(dir.filePath(QStringLiteral("no such program")), QStringLiteral("-x")));
    }

#ifndef Q_OS_WIN
    void parameterTextReachesTheProgram()
    {
        // A quoted part with blanks stays one argument; nothing else in the text is interpreted.
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        const QString script = dir.filePath(QStringLiteral("write.sh"));
        QFile writer(script);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        // Writes both arguments and their count next to the script, which it finds through $0.
        writer.write("printf '%s|%s|%s' \"$1\" \"$2\" \"$#\" > \"$(dirname \"$0\")/out.txt\"\n");
        writer.close();
        QVERIFY(ShellStart(QStringLiteral("/bin/sh"), u'"' + script + QStringLiteral("\" \"two words\" $HOME;x")));
        // ShellStart does not hand back the program's end, so the test polls. The shell creates
        // out.txt empty before printf fills it, hence the check of the size.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFileInfo(out).size() > 0, 10000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("two words|$HOME;x|2"));
    }
#endif
};

QTEST_GUILESS_MAIN(ShellStartTest)
#include "test_shellstart.moc"
