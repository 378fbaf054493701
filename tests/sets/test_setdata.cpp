#include "sets/FRSetDataUnit.h"

#include <QLocale>
#include <QTest>

namespace {

SetData WithOptions(int value)
{
    SetData set;
    set.Type = set.TargetType = set.Newer = set.Compress = set.FullTargetPath = set.Timestamp = set.UseTemp = value;
    return set;
}

} // namespace

class SetDataTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void optionTexts_data()
    {
        QTest::addColumn<SetData>("set");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("options");
        QTest::newRow("all 0") << WithOptions(0) << "Full" << "Single,All,Copy,RelPath,NoTStamp,NoTempDir";
        QTest::newRow("all 1") << WithOptions(1) << "Inc" << "Multi,Newer,Zip,FullPath,TStamp,TempDir";
        QTest::newRow("new set") << SetData::NewSet() << "Full" << "Single,All,Zip,FullPath,TStamp,NoTempDir";
        QTest::newRow("hand-edited 2") << WithOptions(2) << "2" << "2,2,2,2,2,2";
        QTest::newRow("hand-edited -1") << WithOptions(-1) << "-1" << "-1,-1,-1,-1,-1,-1";
        SetData mixed;
        mixed.TargetType = 1;
        mixed.Compress = 7;
        mixed.UseTemp = 1;
        QTest::newRow("one odd value") << mixed << "Full" << "Multi,All,7,RelPath,NoTStamp,TempDir";
    }
    void optionTexts()
    {
        QFETCH(SetData, set);
        QFETCH(QString, type);
        QFETCH(QString, options);
        QCOMPARE(TypeText(set), type);
        QCOMPARE(TargetOptionsText(set), options);
    }

    void shownTargetPath_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "ftp://me:secret@host:21/bak" << "ftp://me:******@host:21/bak";
        QTest::newRow("user, no password") << "ftp://me@host/bak" << "ftp:****@host/bak";
        QTest::newRow("password with ':'") << "ftp://me:se:cr@host/bak" << "ftp://me:se:**@host/bak";
        QTest::newRow("empty password") << "ftp://me:@host/bak" << "ftp://me:@host/bak";
        QTest::newRow("'@' in the user name") << "ftp://me@example.com:secret@host/bak"
                                              << "ftp://me@example.com:******@host/bak";
        QTest::newRow("'@' at the start") << "@ftp:x" << "@ftp:x";
        QTest::newRow("no ftp:") << "/home/me:x@y/bak" << "/home/me:x@y/bak";
        QTest::newRow("FTP: is not ftp:") << "FTP://me:pw@host" << "FTP://me:pw@host";
        QTest::newRow("no '@'") << "ftp://host/bak" << "ftp://host/bak";
        QTest::newRow("sftp holds no password") << "sftp://me@nas:2222//srv/bak" << "sftp://me@nas:2222//srv/bak";
        QTest::newRow("ftp: after a prefix is ftp") << "xsftp://me:pw@h" << "xsftp://me:**@h";
        QTest::newRow("empty") << "" << "";
    }
    void shownTargetPath()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        SetData set;
        set.TargetPath = target;
        QCOMPARE(ShownTargetPath(set), shown);
        QCOMPARE(set.TargetPath, target);
    }

    void rowTexts()
    {
        SetData set = SetData::NewSet();
        set.Name = "Docs";
        set.Size = -1234567890123;
        set.Status = 3;
        set.TargetPath = "ftp://me:pw@host/bak";
        QCOMPARE(SetRowTexts(set), QStringList({"Docs", "-1234567890123", "Full", "3", "1 Jan 1980",
                                                "ftp://me:**@host/bak",
                                                "Single,All,Zip,FullPath,TStamp,NoTempDir"}));
        QCOMPARE(SetRowTexts(SetData()),
                 QStringList({"", "0", "Full", "0", "30 Dec 1899", "", "Single,All,Copy,RelPath,NoTStamp,NoTempDir"}));
    }

    // Appending to a full list is refused and leaves the list as it was.
    void fullListsRefuseAppends()
    {
        SetData set;
        for (int i = 0; i < MaxSetItems; ++i)
            QVERIFY(set.Items.Append({QString::number(i), i}));
        for (int i = 0; i < MaxSetMasks; ++i)
            QVERIFY(set.ExcludeMasks.Append(QString::number(i)));
        QVERIFY(!set.Items.Append({"one too many", 1}));
        QVERIFY(!set.ExcludeMasks.Append("one too many"));
        QCOMPARE(set.ItemCount(), MaxSetItems);
        QCOMPARE(set.ExcludeMaskCount(), MaxSetMasks);
        QCOMPARE(set.Items[MaxSetItems - 1].Path, QString::number(MaxSetItems - 1));
        QCOMPARE(set.ExcludeMasks[MaxSetMasks - 1], QString::number(MaxSetMasks - 1));

        // A copy is a set of its own.
        SetData copy = set;
        copy.Items.RemoveAt(0);
        copy.ExcludeMasks[0] = "changed";
        QCOMPARE(set.ItemCount(), MaxSetItems);
        QCOMPARE(set.Items[0].Path, QString("0"));
        QCOMPARE(set.ExcludeMasks[0], QString("0"));
        QVERIFY(copy.Items.Append({"room again", 0}));
    }
};

QTEST_GUILESS_MAIN(SetDataTest)
#include "test_setdata.moc"
