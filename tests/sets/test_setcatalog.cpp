#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/PathText.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "support_files.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Sep = PathSeparator;

QString Native(const QString& path)
{
    return ToNativeSeparators(path);
}

SetData Named(const QString& name)
{
    SetData set = SetData::NewSet();
    set.Name = name;
    return set;
}

QStringList Names(const std::vector<SetData>& sets)
{
    QStringList names;
    for (const SetData& set : sets)
        names << set.Name;
    names.sort();
    return names;
}

} // namespace

class SetCatalogTest : public QObject {
    Q_OBJECT
    QTemporaryDir userHome;
private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        // Whatever a test leaves in the user's folders lands in a folder of its own.
        qputenv("XDG_CONFIG_HOME", QDir::toNativeSeparators(userHome.filePath("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", QDir::toNativeSeparators(userHome.filePath("cache")).toUtf8());
    }

    // Beside a program whose folder is writable (portable use): the folder, the program's name with
    // ".ini", and the set's name with ".ini".
    void locations_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("settings");
        QTest::newRow("program without extension") << "p/ferrilo" << "p" << "p/ferrilo.ini";
        QTest::newRow("extension replaced") << "q/Prog.exe" << "q" << "q/Prog.ini";
        QTest::newRow("dot in the folder only") << "x.y/prog" << "x.y" << "x.y/prog.ini";
    }
    void locations()
    {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        QFETCH(QString, settings);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString root = Native(dir.path() + '/');
        QVERIFY(SetsBesideProgram(root + Native(program)));
        QCOMPARE(SetFolder(root + Native(program)), root + Native(folder));
        QCOMPARE(SettingsFilePath(root + Native(program)), root + Native(settings));
        QCOMPARE(SetFilePath(root + Native(program), "Docs"), root + Native(folder + "/Docs.ini"));
        QCOMPARE(DefaultTempPath(root + Native(program)), root + Native(folder));
    }

    // An installed program (<prefix>/bin beside <prefix>/share/ferrilo) and a program in a folder it
    // cannot write keep sets and settings in the user's config folder and temp files in the cache
    // folder, made owner-only on demand; the XDG variables are honoured when absolute.
    void userFolders()
    {
        QTemporaryDir dir;
        const QString root = Native(dir.path() + '/');
        QVERIFY(QDir(dir.path()).mkpath("usr/bin") && QDir(dir.path()).mkpath("usr/share/ferrilo/Doc"));
        const QString installed = root + Native("usr/bin/ferrilo");
        const QString missing = root + Native("gone/ferrilo");
        const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
        const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CONFIG_HOME", (root + "config").toUtf8());
        qputenv("XDG_CACHE_HOME", (root + "cache").toUtf8());
        for (const QString& program : {installed, missing}) {
            QVERIFY(!SetsBesideProgram(program));
            QCOMPARE(SetFolder(program), root + Native("config/ferrilo"));
            QCOMPARE(SettingsFilePath(program), root + Native("config/ferrilo/ferrilo.ini"));
            QCOMPARE(SetFilePath(program, "Docs"), root + Native("config/ferrilo/Docs.ini"));
            QCOMPARE(LoadSettings(program).TempPath, root + Native("cache/ferrilo"));
        }
        MakeSetFolders(installed);
        for (const QString folder : {"config/ferrilo", "cache/ferrilo"})
            QCOMPARE(int(QFileInfo(root + Native(folder)).permissions() & 0x7077), 0x7000);  // rwx------
        WriteSetFile(SetFilePath(installed, "Docs"), Named("Docs"));
        QCOMPARE(Names(LoadAllSets(installed)), QStringList{"Docs"});

        qputenv("XDG_CONFIG_HOME", "relative/config");
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(SetFolder(installed), Native(QDir::homePath() + "/.config/ferrilo"));
        QCOMPARE(DefaultTempPath(installed), Native(QDir::homePath() + "/.cache/ferrilo"));
        qputenv("XDG_CONFIG_HOME", configBefore);
        qputenv("XDG_CACHE_HOME", cacheBefore);
    }

    // A set file is only ever addressed inside the set folder; a name that would leave it is refused
    // with an error that names the set.
    void setNamesThatAreNotFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << "My docs, 2024" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading dots") << "...x" << false;
        QTest::newRow("separator") << "sub" + Sep + "x" << true;
        QTest::newRow("slash") << "sub/x" << true;
        QTest::newRow("up and out") << ".." + Sep + "x" << true;
        QTest::newRow("absolute") << Sep + "etc" + Sep + "x" << true;
        QTest::newRow("dot") << "." << true;
        QTest::newRow("dot dot") << ".." << true;
        // Saving or deleting it would replace or delete the settings.
        QTest::newRow("the settings file's name") << "ferrilo" << true;
    }
    void setNamesThatAreNotFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath("ferrilo"));
        try {
            const QString path = SetFilePath(program, name);
            QVERIFY2(!refused, qPrintable(path));
            QCOMPARE(path, QDir::toNativeSeparators(dir.filePath(name + ".ini")));
            WriteSetFile(path, Named(name));
            QCOMPARE(Names(LoadAllSets(program)), QStringList{name});
        } catch (const Error& error) {
            QVERIFY2(refused, qPrintable(error.Message()));
            QVERIFY2(error.Message().contains('"' + name + '"'), qPrintable(error.Message()));
        }
    }

    void settings()
    {
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath("ferrilo"));
        QCOMPARE(LoadSettings(program).TempPath, SetFolder(program));

        QVERIFY(WriteText(SettingsFilePath(program), "; mine\n[other]\nk=v\n[options]\ntemppath=/var/tmp/a\n"));
        QCOMPARE(LoadSettings(program).TempPath, Native("/var/tmp/a"));

        SaveSettings(program, AppData{Native("/srv/tmp")});
        QCOMPARE(LoadSettings(program).TempPath, Native("/srv/tmp"));
        QCOMPARE(ReadText(SettingsFilePath(program)),
                 QByteArray("; mine\n[other]\nk=v\n[options]\ntemppath=") + Native("/srv/tmp").toUtf8() + "\n");

        QVERIFY(WriteText(SettingsFilePath(program), "[options]\ntemppath=\n"));
        QCOMPARE(LoadSettings(program).TempPath, QString());
    }

    void settingsWriteFailureNamesTheFile()
    {
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath("missing/ferrilo"));
        try {
            SaveSettings(program, AppData{"/tmp"});
            QFAIL("no error raised");
        } catch (const Error& error) {
            QVERIFY2(error.Message().contains(SettingsFilePath(program)), qPrintable(error.Message()));
        }
    }

    // The settings file, INI files without a set name and a set named "0" are passed over; hidden
    // set files load, subfolders are not looked into, and sets sharing a name both load.
    void loadAllSets()
    {
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath("ferrilo"));
        SaveSettings(program, AppData{"/tmp"});
        QVERIFY(WriteText(dir.filePath("other.ini"), "[options]\nname=not a set\n"));
        QVERIFY(WriteText(dir.filePath("notes.txt"), "[setoptions]\nname=Notes\n"));
        QVERIFY(WriteText(dir.filePath("copy.ini"), "[setoptions]\nname=Docs\n"));
        QVERIFY(WriteText(dir.filePath("empty.ini"), ""));
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        QVERIFY(QDir(dir.path()).mkpath("folder.ini"));
        QVERIFY(WriteText(dir.filePath("sub/inner.ini"), "[setoptions]\nname=Inner\n"));
        for (const char* name : {"Docs", "0", ".hidden", "Music"})
            WriteSetFile(SetFilePath(program, name), Named(name));

        const std::vector<SetData> sets = LoadAllSets(program);
        QCOMPARE(Names(sets), QStringList({".hidden", "Docs", "Docs", "Music"}));
        for (const SetData& set : sets)
            QCOMPARE(set.OutOfDate, 0);
        QVERIFY(QFile::exists(SetFilePath(program, "0")));
    }

    void atMost255Sets()
    {
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath("ferrilo"));
        QSet<QString> written;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("Set %1").arg(i);
            QVERIFY(WriteText(SetFilePath(program, name), "[setoptions]\nname=" + name.toUtf8() + "\n"));
            written.insert(name);
        }
        const QStringList names = Names(LoadAllSets(program));
        QCOMPARE(names.size(), MaxSets);
        const QSet<QString> loaded(names.begin(), names.end());
        QCOMPARE(loaded.size(), MaxSets);
        QVERIFY(written.contains(loaded));
    }

    void nameBorneByOtherSet()
    {
        std::vector<std::unique_ptr<SetData>> sets;
        for (const char* name : {"Docs", "Music", "Docs"})
            sets.push_back(std::make_unique<SetData>(Named(name)));
        QVERIFY(NameBorneByOtherSet(sets, -1, "Docs"));
        QVERIFY(NameBorneByOtherSet(sets, 0, "Docs"));      // the second "Docs" bears it too
        QVERIFY(!NameBorneByOtherSet(sets, 1, "Music"));    // its own name
        QVERIFY(NameBorneByOtherSet(sets, 0, "Music"));
        QVERIFY(!NameBorneByOtherSet(sets, -1, "Pictures"));
        QVERIFY(!NameBorneByOtherSet(sets, -1, "Docs "));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        QVERIFY(NameBorneByOtherSet(sets, 1, "docs"));
#else
        QVERIFY(!NameBorneByOtherSet(sets, 1, "docs"));
#endif
        const std::vector<SetData> values = {Named("A")};
        QVERIFY(NameBorneByOtherSet(values, -1, "A"));
        QVERIFY(!NameBorneByOtherSet(values, 0, "A"));
    }
};

QTEST_GUILESS_MAIN(SetCatalogTest)
#include "test_setcatalog.moc"
