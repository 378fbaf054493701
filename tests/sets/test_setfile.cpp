#include "platform/DateTimeText.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "sets/FRSetFileUnit.h"
#include "support_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

namespace {

// Every field of a set in one text, so that a failed comparison shows what differs.
QString Describe(const SetData& set)
{
    QStringList parts = {"Name=" + set.Name,
                         "Size=" + QString::number(set.Size),
                         "LastRun=" + QString::number(set.LastRun, 'f', 6),
                         "TargetPath=" + set.TargetPath,
                         QStringLiteral("Options=%1,%2,%3,%4,%5,%6,%7,%8,%9")
                             .arg(set.Type).arg(set.Status).arg(set.TargetType).arg(set.FullTargetPath)
                             .arg(set.UseTemp).arg(set.Compress).arg(set.Timestamp).arg(set.Newer)
                             .arg(set.OutOfDate),
                         QStringLiteral("FtpTls=%1 FtpCert=%2").arg(set.FtpTls).arg(set.FtpCert)};
    for (const ItemData& item : set.Items)
        parts << "Item=" + item.Path + "|" + QString::number(item.Size);
    const std::pair<const char*, const MaskList*> lists[] = {{"Include", &set.IncludeMasks},
                                                              {"Exclude", &set.ExcludeMasks},
                                                              {"CompressInclude", &set.CompressIncludeMasks},
                                                              {"CompressExclude", &set.CompressExcludeMasks}};
    for (const auto& [name, masks] : lists) {
        for (const QString& mask : *masks)
            parts << QString::fromLatin1(name) + "=" + mask;
    }
    return parts.join(u'\n');
}

// A set as a file that holds none of its keys reads.
SetData AbsentKeys()
{
    SetData set;
    set.Name = ListSentinel;
    set.TargetPath = ListSentinel;
    set.LastRun = NewSetLastRun;
    set.Compress = 1;
    return set;
}

// 1980-01-01 00:00 local time as ISO 8601 in UTC.
QString FirstOf1980Utc()
{
    return QDateTime(QDate(1980, 1, 1), QTime(0, 0)).toUTC().toString(Qt::ISODateWithMs);
}

QStringList Lines(const QByteArray& text)
{
    return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class SetFileTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }

    SetData ReadBack(const QString& path)
    {
        SetData set;
        ReadSetFile(path, set);
        return set;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void scramblePasswordSpan_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scrambled");
        QTest::newRow("password") << "ftp://me:ab@h/d" << QString("ftp://me:") + QChar(0xe1) + QChar(0xe2) + "@h/d";
        QTest::newRow("no password") << "ftp://me@h" << QString("ftp:") + QChar(0xaf) + QChar(0xaf) + QChar(0xed)
                                                            + QChar(0xe5) + "@h";
        QTest::newRow("':' in password") << "ftp://me:a:b@h" << QString("ftp://me:a:") + QChar(0xe2) + "@h";
        QTest::newRow("blank and tilde") << "ftp://me: ~@h" << QString("ftp://me:") + QChar(0xa0) + QChar(0xfe) + "@h";
        QTest::newRow("'º' and 'À' would become ':' and '@'")
            << QString("ftp://me:") + QChar(0xba) + QChar(0xc0) + "@h" << QString("ftp://me:") + QChar(0xba) + QChar(0xc0) + "@h";
        QTest::newRow("beyond Latin-1") << QString("ftp://me:") + QChar(0x142) + "@h"
                                        << QString("ftp://me:") + QChar(0x1c2) + "@h";
        QTest::newRow("no ftp:") << "D:\\me:ab@h" << "D:\\me:ab@h";
        QTest::newRow("no '@'") << "ftp://me:ab/h" << "ftp://me:ab/h";
        QTest::newRow("'@' in the user name") << "ftp://me@example.com:ab@h/d"
                                              << QString("ftp://me@example.com:") + QChar(0xe1) + QChar(0xe2) + "@h/d";
        QTest::newRow("'@' in the user name, ':' in the password")
            << "ftp://me@x:a:b@h" << QString("ftp://me@x:") + QChar(0xe1) + ":" + QChar(0xe2) + "@h";
        QTest::newRow("sftp: user stays readable") << "sftp://me@h/d" << "sftp://me@h/d";
        QTest::newRow("sentinel") << ListSentinel << ListSentinel;
    }
    void scramblePasswordSpan()
    {
        QFETCH(QString, text);
        QFETCH(QString, scrambled);
        QString once = text;
        ScramblePasswordSpan(once);
        QCOMPARE(once, scrambled);
        ScramblePasswordSpan(once);
        QCOMPARE(once, text);
    }

    // Each printable ASCII character in a password reads back, and the file never holds the password
    // in clear.
    void everyPrintableCharacterSurvives_data()
    {
        QTest::addColumn<QString>("password");
        for (char16_t c = 0x20; c < 0x7f; ++c)
            QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(int(c), 4, 16, QLatin1Char('0'))))
                << QString("pa") + QChar(c) + QString("ss");
    }
    void everyPrintableCharacterSurvives()
    {
        QFETCH(QString, password);
        SetData set = SetData::NewSet();
        set.Name = "Ftp";
        set.TargetPath = "ftp://user:" + password + "@host:2121" + PathSeparator + "bak";
        WriteSetFile(Path("ftp.ini"), set);
        QCOMPARE(ReadBack(Path("ftp.ini")).TargetPath, set.TargetPath);
        const QString text = QString::fromUtf8(ReadText(Path("ftp.ini")));
        QVERIFY2(!text.contains(password), qPrintable(text));
        QVERIFY(text.contains("targetpath=ftp://user:"));
    }

    void setReadsBackAsWritten()
    {
        SetData set;
        set.Name = "Docs = ;#1 \u00fc";
        set.Size = -9000000000;
        set.Type = 1;
        set.Status = 4;
        set.LastRun = DateTimeFromQDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
        set.TargetPath = "ftp://me:p/w@host/a/b";
        set.TargetType = 1;
        set.FullTargetPath = 7;
        set.UseTemp = 1;
        set.Compress = 0;
        set.Timestamp = 1;
        set.Newer = 1;
        set.OutOfDate = 1;
        set.FtpTls = 1;
        set.FtpCert = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
        set.Items.Append({"/data/docs", 1234});
        set.Items.Append({"/data/a=b;c", -1});
        set.IncludeMasks.Append("*.txt");
        set.ExcludeMasks.Append("~*");
        set.CompressIncludeMasks.Append("*.doc");
        set.CompressExcludeMasks.Append("*.zip");
        WriteSetFile(Path("docs.ini"), set);

        SetData expected = set;
        expected.Status = 0;
        expected.OutOfDate = 0;
        expected.TargetPath = ToNativeSeparators(set.TargetPath);
        for (ItemData& item : expected.Items)
            item.Path = ToNativeSeparators(item.Path);
        QCOMPARE(Describe(ReadBack(Path("docs.ini"))), Describe(expected));
    }

    // A set written under one locale reads back the same instant under any other; a file with the
    // locale's text alone reads as before.
    void lastRunAcrossLocales_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("utcKey");
        QTest::addColumn<bool>("readable");
        QTest::newRow("de_DE to C") << "de_DE" << "C" << true << true;
        QTest::newRow("de_DE to en_US") << "de_DE" << "en_US" << true << true;
        QTest::newRow("en_US to de_DE") << "en_US" << "de_DE" << true << true;
        QTest::newRow("C to C without the new key") << "C" << "C" << false << true;
        QTest::newRow("de_DE to C without the new key") << "de_DE" << "C" << false << false;
    }
    void lastRunAcrossLocales()
    {
        QFETCH(QString, writer);
        QFETCH(QString, reader);
        QFETCH(bool, utcKey);
        QFETCH(bool, readable);
        SetData set = SetData::NewSet();
        set.Name = "Zones";
        set.LastRun = DateTimeFromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        QLocale::setDefault(QLocale(writer));
        WriteSetFile(Path("zones.ini"), set);
        if (!utcKey) {
            IniFile file(Path("zones.ini"));
            file.DeleteKey("setoptions", "lastrunutc");
            file.Save();
        }
        QLocale::setDefault(QLocale(reader));
        const double read = ReadBack(Path("zones.ini")).LastRun;
        QLocale::setDefault(QLocale::c());
        QCOMPARE(read, readable ? set.LastRun : NewSetLastRun);
    }

    // Item paths keep blanks at their ends and bytes that are not UTF-8.
    void itemPathsReadBackWhole()
    {
        SetData set = SetData::NewSet();
        set.Name = "Whole";
        set.Items.Append({"/data/Projects ", 1});
        set.Items.Append({" /lead", 2});
        set.Items.Append({PathFromBytes("/Fotos \xe9t\xe9"), 3});
        WriteSetFile(Path("whole.ini"), set);
        const SetData back = ReadBack(Path("whole.ini"));
        QCOMPARE(back.ItemCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(back.Items[i].Path, set.Items[i].Path);
        QVERIFY(ReadText(Path("whole.ini")).contains("path=/Fotos \xe9t\xe9\n"));
    }

    void exampleFileLineForLine()
    {
        SetData set = SetData::NewSet();
        set.Name = "Docs";
        set.Size = 1234;
        set.TargetPath = "D:\\bak";
        set.Items.Append({"C:\\docs", 1234});
        set.IncludeMasks.Append("*.txt");
        WriteSetFile(Path("example.ini"), set);
        QCOMPARE(Lines(ReadText(Path("example.ini"))),
                 QStringList({"[setoptions]", "name=Docs", "size=1234", "type=0", "newer=0",
                              "lastrun=1 Jan 1980", "lastrunutc=" + FirstOf1980Utc(), "targetpath=D:\\bak",
                              "targettype=0", "fulltargetpath=1", "usetemp=0", "compress=1", "timestamp=1",
                              "verify=0", "ftptls=1", "encrypt=0", "[path0]", "path=C:\\docs",
                              "size=1234", "[includemask]", "mask0=*.txt"}));
    }

    // The failure command follows the other keys while there is one, kept exactly.
    void onFailureKey()
    {
        SetData set = SetData::NewSet();
        set.Name = "Mailed";
        set.OnFailure = "/usr/bin/notify-me --to 'me@host' \"50% off\"";
        WriteSetFile(Path("mailed.ini"), set);
        QStringList lines = Lines(ReadText(Path("mailed.ini")));
        QCOMPARE(lines.filter(QRegularExpression("^onfailure=")).size(), 1);
        QCOMPARE(ReadBack(Path("mailed.ini")).OnFailure, set.OnFailure);
        set.OnFailure.clear();
        WriteSetFile(Path("mailed.ini"), set);
        QVERIFY(Lines(ReadText(Path("mailed.ini"))).filter("onfailure").isEmpty());
    }

    // The FTP over TLS keys follow the others; a pin is written only while there is one.
    void ftpTlsKeys()
    {
        SetData set = SetData::NewSet();
        set.Name = "Tls";
        set.TargetPath = "ftp://me:pw@nas/bak";
        set.FtpCert = "AB:CD";
        WriteSetFile(Path("tls.ini"), set);
        QStringList lines = Lines(ReadText(Path("tls.ini")));
        QCOMPARE(lines.mid(lines.indexOf("timestamp=1") + 1, 3), QStringList({"verify=0", "ftptls=1", "ftpcert=AB:CD"}));
        QCOMPARE(ReadBack(Path("tls.ini")).FtpCert, QString("AB:CD"));

        set.FtpTls = 0;
        set.FtpCert.clear();
        WriteSetFile(Path("tls.ini"), set);
        lines = Lines(ReadText(Path("tls.ini")));
        QVERIFY(lines.contains("ftptls=0"));
        QVERIFY(lines.filter("ftpcert").isEmpty());
        const SetData back = ReadBack(Path("tls.ini"));
        QCOMPARE(back.FtpTls, 0);
        QCOMPARE(back.FtpCert, QString());
    }

    // The SSH keys come after every other key, each only while it holds something.
    void sftpKeys()
    {
        SetData set = SetData::NewSet();
        set.Name = "Nas";
        set.TargetPath = "sftp://me@nas//srv/bak";
        set.OnFailure = "notify";
        set.SftpKey = "/home/me/.ssh/backup_ed25519";
        set.SftpHostKey = "SHA256:Wq3sJ0Yk1tLx+/9bQxZ0a3H3mH1r8o8m5S2bq8Zs4cI";
        WriteSetFile(Path("nas.ini"), set);
        QStringList lines = Lines(ReadText(Path("nas.ini")));
        QCOMPARE(lines.mid(lines.indexOf("onfailure=notify") + 1, 2),
                 QStringList({"sftpkey=" + set.SftpKey, "sftphostkey=" + set.SftpHostKey}));
        QVERIFY(lines.contains("targetpath=sftp://me@nas//srv/bak"));
        SetData back = ReadBack(Path("nas.ini"));
        QCOMPARE(back.SftpKey, set.SftpKey);
        QCOMPARE(back.SftpHostKey, set.SftpHostKey);
        QCOMPARE(back.TargetPath, set.TargetPath);

        set.SftpKey.clear();
        set.SftpHostKey.clear();
        WriteSetFile(Path("nas.ini"), set);
        QVERIFY(Lines(ReadText(Path("nas.ini"))).filter("sftp").filter(QRegularExpression("^sftp")).isEmpty());
        back = ReadBack(Path("nas.ini"));
        QCOMPARE(back.SftpKey, QString());
        QCOMPARE(back.SftpHostKey, QString());
    }

    // The S3 keys come after every other key, each only while it differs from its default; no key
    // or secret of the store is ever among them.
    void s3Keys()
    {
        SetData set = SetData::NewSet();
        set.Name = "Offsite";
        set.TargetPath = "s3://store.example:9000/bak/host1";
        set.OnFailure = "notify";
        set.S3Http = 1;
        set.S3Region = "eu-central-1";
        set.S3Profile = "backup";
        set.S3Cert = "AB:CD";
        WriteSetFile(Path("s3.ini"), set);
        QStringList lines = Lines(ReadText(Path("s3.ini")));
        QCOMPARE(lines.mid(lines.indexOf("onfailure=notify") + 1, 4),
                 QStringList({"s3http=1", "s3region=eu-central-1", "s3profile=backup", "s3cert=AB:CD"}));
        QCOMPARE(ReadBack(Path("s3.ini")), set);

        set.S3Http = 0;
        set.S3Region.clear();
        set.S3Profile.clear();
        set.S3Cert.clear();
        WriteSetFile(Path("s3.ini"), set);
        QVERIFY(Lines(ReadText(Path("s3.ini"))).filter(QRegularExpression("^s3")).isEmpty());
        QCOMPARE(ReadBack(Path("s3.ini")), set);
    }

    // The retention rules: keys only while a rule is on, after the keys that were there; a set
    // file without them keeps every backup, and a negative number is no rule.
    void retentionKeys()
    {
        SetData set = SetData::NewSet();
        set.Name = "Kept";
        set.OnFailure = "mail-me";
        set.KeepDaily = 7;
        set.KeepMonthly = 12;
        WriteSetFile(Path("kept.ini"), set);
        QStringList lines = Lines(ReadText(Path("kept.ini")));
        QCOMPARE(lines.mid(lines.indexOf("onfailure=mail-me") + 1, 2), QStringList({"keepdaily=7", "keepmonthly=12"}));
        SetData back = ReadBack(Path("kept.ini"));
        QCOMPARE(QList<int>({back.KeepLast, back.KeepDaily, back.KeepWeekly, back.KeepMonthly}), QList<int>({0, 7, 0, 12}));

        set.KeepDaily = 0;
        set.KeepMonthly = 0;
        WriteSetFile(Path("kept.ini"), set);
        QVERIFY(Lines(ReadText(Path("kept.ini"))).filter("keep").isEmpty());
        QVERIFY(WriteText(Path("kept.ini"), ReadText(Path("kept.ini")).replace("onfailure=mail-me", "onfailure=mail-me\nkeeplast=-3")));
        QCOMPARE(ReadBack(Path("kept.ini")).KeepLast, 0);
    }

    void handMadeFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<SetData>("expected");

        QTest::newRow("empty file") << QByteArray() << AbsentKeys();

        SetData named = AbsentKeys();
        named.Name = "X";
        QTest::newRow("absent keys") << QByteArray("[setoptions]\nname=X\n") << named;

        QTest::newRow("text in numbers")
            << QByteArray("[setoptions]\nname=X\nsize=12x\ntype=full\ncompress=zip\nlastrun=yesterday\n"
                          "[path0]\npath=a\nsize=big\n")
            << [&] { SetData s = named; s.Items.Append({"a", 0}); return s; }();

        QTest::newRow("odd numbers kept")
            << QByteArray("[setoptions]\nname=X\nsize=-5\ntype=2\ncompress=0\nnewer=-1\nusetemp=9\n")
            << [&] { SetData s = named; s.Size = -5; s.Type = 2; s.Compress = 0; s.Newer = -1; s.UseTemp = 9; return s; }();

        QTest::newRow("sentinel ends the items")
            << QByteArray("[setoptions]\nname=X\n[path0]\npath=a\nsize=1\n[path1]\npath=*DEFAULT*\n[path2]\npath=c\n")
            << [&] { SetData s = named; s.Items.Append({"a", 1}); return s; }();

        QTest::newRow("sentinel ends a mask list, its case matters")
            << QByteArray("[setoptions]\nname=X\n[excludemask]\nmask0=*default*\nmask1=*DEFAULT*\nmask2=*.c\n")
            << [&] { SetData s = named; s.ExcludeMasks.Append("*default*"); return s; }();

        QTest::newRow("a gap ends the lists")
            << QByteArray("[setoptions]\nname=X\n[path0]\npath=a\n[path2]\npath=c\n"
                          "[compressincludemask]\nmask0=*.a\nmask2=*.c\n")
            << [&] { SetData s = named; s.Items.Append({"a", 0}); s.CompressIncludeMasks.Append("*.a"); return s; }();

        QTest::newRow("empty path, size absent, section without path")
            << QByteArray("[setoptions]\nname=X\n[path0]\npath=\n[path1]\nsize=5\n")
            << [&] { SetData s = named; s.Items.Append({"", 0}); return s; }();

        QTest::newRow("names in other case, blanks around values")
            << QByteArray("[SetOptions]\nNAME = Y \nTargetPath = /bak \n[PATH0]\nPath=b\n[IncludeMask]\nMASK0=*.b\n")
            << [&] {
                   SetData s = AbsentKeys();
                   s.Name = "Y";
                   s.TargetPath = ToNativeSeparators("/bak");
                   s.Items.Append({"b", 0});
                   s.IncludeMasks.Append("*.b");
                   return s;
               }();
    }
    void handMadeFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(SetData, expected);
        QVERIFY(WriteText(Path("hand.ini"), text));
        QCOMPARE(Describe(ReadBack(Path("hand.ini"))), Describe(expected));
    }

    void missingFileReadsAsEmpty()
    {
        QCOMPARE(Describe(ReadBack(Path("no-such.ini"))), Describe(AbsentKeys()));
    }

    // Only the first 4096 item sections are read; writing the set back leaves the others alone.
    void fiveThousandSections()
    {
        QByteArray text = "[setoptions]\nname=Big\n";
        for (int n = 0; n < 5000; ++n)
            text += "[path" + QByteArray::number(n) + "]\npath=p" + QByteArray::number(n) + "\n";
        QVERIFY(WriteText(Path("big.ini"), text));
        const SetData set = ReadBack(Path("big.ini"));
        QCOMPARE(set.ItemCount(), MaxSetItems);
        QCOMPARE(set.Items[MaxSetItems - 1].Path, QString("p4095"));
        WriteSetFile(Path("big.ini"), set);
        const IniFile file(Path("big.ini"));
        QCOMPARE(file.ReadString("path4096", "path", ""), QString("p4096"));
        QCOMPARE(file.ReadString("path4999", "path", ""), QString("p4999"));
    }

    // A set that shrank erases its stale entries up to the first gap; what is not the set's stays.
    void shrunkSetErasesStaleEntries()
    {
        QVERIFY(WriteText(Path("shrink.ini"),
                          "[setoptions]\nname=S\nmine=kept\n"
                          "[path0]\npath=a\n[path1]\npath=b\n[path2]\npath=c\n[path3]\npath=d\n[path4]\npath=e\n"
                          "[path6]\npath=beyond the gap\n"
                          "; my own section\n[mine]\nkey=value\n"
                          "[includemask]\nmask0=1\nmask1=2\nmask2=3\nmask4=beyond the gap\n"
                          "[excludemask]\nmask0=x\n"));
        SetData set = ReadBack(Path("shrink.ini"));
        set.Items.RemoveAt(4);
        set.Items.RemoveAt(3);
        set.Items.RemoveAt(2);
        set.IncludeMasks.RemoveAt(2);
        set.IncludeMasks.RemoveAt(1);
        set.ExcludeMasks.RemoveAt(0);
        WriteSetFile(Path("shrink.ini"), set);

        const IniFile file(Path("shrink.ini"));
        QCOMPARE(file.ReadString("path1", "path", ""), QString("b"));
        for (const char* stale : {"path2", "path3", "path4"})
            QVERIFY2(!file.SectionExists(stale), stale);
        QVERIFY(!file.ValueExists("includemask", "mask1"));
        QVERIFY(!file.ValueExists("includemask", "mask2"));
        QVERIFY(!file.ValueExists("excludemask", "mask0"));
        QCOMPARE(file.ReadString("path6", "path", ""), QString("beyond the gap"));
        QCOMPARE(file.ReadString("includemask", "mask4", ""), QString("beyond the gap"));
        QCOMPARE(file.ReadString("setoptions", "mine", ""), QString("kept"));
        QCOMPARE(file.ReadString("mine", "key", ""), QString("value"));
        QVERIFY(ReadText(Path("shrink.ini")).contains("; my own section\n[mine]\n"));
        QCOMPARE(Describe(ReadBack(Path("shrink.ini"))), Describe(set));
    }

    // The verify key: absent reads 0, and a set that asks for it keeps asking.
    void verifyKey()
    {
        QFile old(Path("old.ini"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[setoptions]\nname=Old\ntimestamp=1\n");
        old.close();
        QCOMPARE(ReadBack(Path("old.ini")).Verify, 0);

        SetData set = SetData::NewSet();
        set.Name = "Checked";
        QCOMPARE(set.Verify, 0);
        set.Verify = 1;
        WriteSetFile(Path("checked.ini"), set);
        QVERIFY(ReadText(Path("checked.ini")).contains("timestamp=1\nverify=1\n"));
        QCOMPARE(ReadBack(Path("checked.ini")).Verify, 1);
    }

    // Python's configparser finds in a written set file exactly the sections, keys and values we meant.
    void anotherReaderAgrees()
    {
        SetData set = SetData::NewSet();
        set.Name = "Mixed 100% \u00e9t\u00e9";
        set.Size = 77;
        set.LastRun = DateTimeFromQDateTime(QDateTime(QDate(2023, 10, 5), QTime(7, 8, 9)));
        set.TargetPath = "ftp://me:!\"#$%&'()*+,-./;<=>?[\\]^_`{|}~ 09AZaz@host/bak";
        set.Items.Append({"/data/one", 1});
        set.Items.Append({"/data/two; three", 2});
        set.IncludeMasks.Append("*.txt");
        set.CompressExcludeMasks.Append("*.z%");
        WriteSetFile(Path("python.ini"), set);

        QString storedTarget = set.TargetPath;
        ScramblePasswordSpan(storedTarget);
        const QJsonObject expected = QJsonDocument::fromVariant(QVariantMap{
            {"setoptions", QVariantMap{{"name", set.Name}, {"size", "77"}, {"type", "0"}, {"newer", "0"},
                                       {"lastrun", DateTimeToText(set.LastRun)},
                                       {"lastrunutc", QDateTime(QDate(2023, 10, 5), QTime(7, 8, 9)).toUTC().toString(Qt::ISODateWithMs)},
                                       {"targetpath", storedTarget},
                                       {"targettype", "0"}, {"fulltargetpath", "1"}, {"usetemp", "0"},
                                       {"compress", "1"}, {"timestamp", "1"}, {"verify", "0"}, {"ftptls", "1"}, {"encrypt", "0"}}},
            {"path0", QVariantMap{{"path", "/data/one"}, {"size", "1"}}},
            {"path1", QVariantMap{{"path", "/data/two; three"}, {"size", "2"}}},
            {"includemask", QVariantMap{{"mask0", "*.txt"}}},
            {"compressexcludemask", QVariantMap{{"mask0", "*.z%"}}}}).object();

        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c", "import configparser, json, sys\n"
                            "ini = configparser.RawConfigParser(delimiters=('=',), strict=True)\n"
                            "with open(sys.argv[1], encoding='utf-8') as f: ini.read_file(f)\n"
                            "json.dump({s: dict(ini[s]) for s in ini.sections()}, sys.stdout)\n",
                      Path("python.ini")});
        QVERIFY2(python.waitForFinished(60000), "python3 did not finish");
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QCOMPARE(QJsonDocument::fromJson(python.readAllStandardOutput()).object(), expected);
        QVERIFY(storedTarget != set.TargetPath);
    }

    // A failed write names the file and leaves an existing file as it was.
    void failedWrites_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("itemPath");
        QTest::newRow("folder missing") << "missing/set.ini" << "/data";
        QTest::newRow("folder is a file") << "plain.txt/set.ini" << "/data";
        QTest::newRow("line break in an item") << "old.ini" << "/data/a\n[path9]";
    }
    void failedWrites()
    {
        QFETCH(QString, file);
        QFETCH(QString, itemPath);
        QVERIFY(WriteText(Path("plain.txt"), "text"));
        QVERIFY(WriteText(Path("old.ini"), "[setoptions]\nname=Old\n"));
        SetData set = SetData::NewSet();
        set.Name = "New";
        set.Items.Append({itemPath, 0});
        try {
            WriteSetFile(Path(file), set);
            QFAIL("no error raised");
        } catch (const Error& error) {
            QVERIFY2(error.Message().contains(Path(file)), qPrintable(error.Message()));
        }
        QCOMPARE(ReadText(Path("old.ini")), QByteArray("[setoptions]\nname=Old\n"));
    }
};

QTEST_GUILESS_MAIN(SetFileTest)
#include "test_setfile.moc"
