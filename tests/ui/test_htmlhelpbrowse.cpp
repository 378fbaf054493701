#include "platform/Error.h"
#include "platform/PathText.h"
#include "ui/Htmlhelpbrowse.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A folder with a program and its help files, as an installation would have them.
class HelpTree {
public:
    HelpTree()
    {
        root = ToNativeSeparators(dir.path()) + PathSeparator;
        for (const char* file : {"Doc/ferrilo.htm", "Doc/optionstab.htm", "Doc/a#b.htm", "Doc/X.chm",
                                 "Doc/Y.CHM", "Doc/notes.txt", "bin/X.chm", "Apps/Doc/My Tool.chm"})
            Create(QString::fromUtf8(file));
    }
    // The full path of a file named relative to the folder ('/' as separator); empty stays empty.
    QString Path(const QString& relative) const
    {
        return relative.isEmpty() ? QString() : root + ToNativeSeparators(relative);
    }
    bool Valid() const { return dir.isValid(); }

private:
    void Create(const QString& relative)
    {
        QDir(dir.path()).mkpath(QFileInfo(relative).path());
        QFile file(dir.filePath(relative));
        if (file.open(QIODevice::WriteOnly))
            file.write("<html></html>\n");
    }
    QTemporaryDir dir;
    QString root;
};

// The help system with the viewer registered, whose launcher only writes requests down.
struct Fixture {
    explicit Fixture(const QString& programFile)
    {
        viewer = THTMLHelpBrowse::Register(
            system, [this](const HelpLaunch& launch) { launches.push_back(launch); }, programFile);
    }
    // Asks for a keyword in a help file; returns the error text, empty when help was shown.
    QString Ask(const QString& keyword, const QString& helpFile)
    {
        try {
            system.ShowKeyword(keyword, helpFile);
        } catch (const Error& e) {
            return e.Message();
        }
        return QString();
    }
    HelpSystem system;
    std::shared_ptr<THTMLHelpBrowse> viewer;
    std::vector<HelpLaunch> launches;
};

} // namespace

class HtmlHelpBrowseTest : public QObject {
    Q_OBJECT
public slots:
    void opened(const QUrl& url) { openedUrls << url; }

private:
    QList<QUrl> openedUrls;

private slots:
    void nameOfTheViewer()
    {
        THTMLHelpBrowse viewer;
        QCOMPARE(viewer.ViewerName(), QStringLiteral("HTMLHelpBrowse"));
    }

    void keywordResolution_data()
    {
        QTest::addColumn<QString>("helpFile"); // relative to the tree; a bare name has no folder
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<int>("mode");
        QTest::newRow("compiled help file") << "Doc/X.chm" << "#optionstab" << 1 << "Doc/X.chm" << "optionstab" << 1;
        QTest::newRow("upper-case CHM") << "Doc/Y.CHM" << "#optionstab" << 1 << "Doc/Y.CHM" << "optionstab" << 1;
        QTest::newRow("html pages: the topic's page") << "Doc/ferrilo.htm" << "#optionstab" << 1 << "Doc/optionstab.htm" << "" << 0;
        QTest::newRow("upper-case HTM") << "Doc/INDEX.HTM" << "#optionstab" << 1 << "Doc/optionstab.htm" << "" << 0;
        QTest::newRow("html pages: page missing") << "Doc/ferrilo.htm" << "#itemstab" << 0 << "Doc/itemstab.htm" << "" << 0;
        QTest::newRow("html pages: no topic") << "Doc/ferrilo.htm" << "#" << 1 << "Doc/ferrilo.htm" << "" << 0;
        QTest::newRow("two #, split at the last") << "Doc/ferrilo.htm" << "a#b.htm#optionstab" << 1 << "Doc/a#b.htm" << "optionstab" << 0;
        QTest::newRow("no #: a file name") << "Doc/X.chm" << "optionstab.htm" << 1 << "Doc/optionstab.htm" << "" << 0;
        QTest::newRow("neither page nor compiled") << "Doc/ferrilo.htm" << "notes.txt" << 0 << "notes.txt" << "" << 0;
        QTest::newRow("no help file") << "" << "#optionstab" << 0 << "" << "optionstab" << 0;
        QTest::newRow("help file without folder") << "X.chm" << "#optionstab" << 1 << "bin/X.chm" << "optionstab" << 1;
    }
    void keywordResolution()
    {
        QFETCH(QString, helpFile);
        QFETCH(QString, keyword);
        QFETCH(int, result);
        QFETCH(QString, resolved);
        QFETCH(QString, topic);
        QFETCH(int, mode);
        HelpTree tree;
        QVERIFY(tree.Valid());
        Fixture fixture(tree.Path(QStringLiteral("bin/My Tool.exe")));
        const QString file = helpFile.contains(u'/') ? tree.Path(helpFile) : helpFile;
        const QString expectedFile = resolved.contains(u'/') ? tree.Path(resolved) : resolved;

        QCOMPARE(fixture.viewer->ResolveKeyword(keyword), 0); // nothing asked for a help file yet

        const QString error = fixture.Ask(keyword, file);
        QCOMPARE(fixture.viewer->ResolvedFile, expectedFile);
        QCOMPARE(fixture.viewer->Topic, topic);
        QCOMPARE(fixture.viewer->LaunchMode, mode);
        QCOMPARE(fixture.viewer->HelpStrings(keyword), QStringList{expectedFile + topic});
        if (result == 1) {
            QCOMPARE(error, QString());
            QCOMPARE(fixture.launches.size(), size_t(1));
            QCOMPARE(fixture.launches[0].LaunchMode, mode);
            QCOMPARE(fixture.launches[0].File, expectedFile);
        } else {
            QCOMPARE(error, QStringLiteral("No help found for ") + keyword);
            QVERIFY(fixture.launches.empty());
        }
    }

    void contentsFile_data()
    {
        QTest::addColumn<QString>("appFile");
        QTest::addColumn<QString>("requested"); // the help file of an earlier keyword request, if any
        QTest::addColumn<bool>("can");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<int>("mode");
        QTest::newRow("html contents page") << "Doc/ferrilo.htm" << "" << true << "Doc/ferrilo.htm" << 0;
        QTest::newRow("compiled help file") << "Doc/X.chm" << "" << true << "Doc/X.chm" << 1;
        QTest::newRow("help file missing") << "Doc/missing.htm" << "" << false << "" << 0;
        QTest::newRow("not a help file") << "Doc/notes.txt" << "" << false << "Doc/notes.txt" << 0;
        QTest::newRow("no help file") << "" << "" << false << "" << 0;
        QTest::newRow("requested file first") << "Doc/ferrilo.htm" << "Doc/Y.CHM" << true << "Doc/Y.CHM" << 1;
    }
    void contentsFile()
    {
        QFETCH(QString, appFile);
        QFETCH(QString, requested);
        QFETCH(bool, can);
        QFETCH(QString, resolved);
        QFETCH(int, mode);
        HelpTree tree;
        Fixture fixture(tree.Path(QStringLiteral("bin/My Tool.exe")));
        fixture.system.SetHelpFile(tree.Path(appFile));
        if (!requested.isEmpty()) {
            fixture.Ask(QStringLiteral("#"), tree.Path(requested));
            fixture.launches.clear();
        }

        fixture.system.ShowContents();
        QCOMPARE(fixture.viewer->ResolvedFile, tree.Path(resolved));
        QCOMPARE(fixture.viewer->Topic, QString());
        QCOMPARE(fixture.viewer->LaunchMode, mode);
        if (can) {
            QCOMPARE(fixture.launches.size(), size_t(1));
            QCOMPARE(fixture.launches[0].File, tree.Path(resolved));
            QCOMPARE(fixture.launches[0].LaunchMode, mode);
        } else {
            QVERIFY(fixture.launches.empty());
        }
    }

    void keyHHParameterText_data()
    {
        QTest::addColumn<QString>("programName");
        QTest::addColumn<QString>("keyword"); // empty: the table of contents
        QTest::addColumn<QString>("expected"); // with %1 for the help file's full path
        QTest::newRow("keyword") << "My Tool.exe" << "#itemstab" << "-My_Tool.exe %1::/itemstab.htm";
        QTest::newRow("file and keyword") << "My Tool.exe" << "My Tool.chm#itemstab" << "-My_Tool.exe %1::/itemstab.htm";
        QTest::newRow("contents") << "My Tool.exe" << "" << "-My_Tool.exe %1";
        QTest::newRow("keyword without topic") << "My Tool.exe" << "#" << "-My_Tool.exe %1";
        QTest::newRow("every blank replaced") << " My  Backup Tool.exe" << "#optionstab" << "-_My__Backup_Tool.exe %1::/optionstab.htm";
        QTest::newRow("no blanks") << "ferrilo" << "#filemaskstab" << "-ferrilo %1::/filemaskstab.htm";
    }
    void keyHHParameterText()
    {
        QFETCH(QString, programName);
        QFETCH(QString, keyword);
        QFETCH(QString, expected);
        HelpTree tree;
        Fixture fixture(tree.Path(QStringLiteral("Apps/")) + programName);
        const QString helpFile = tree.Path(QStringLiteral("Apps/Doc/My Tool.chm"));
        fixture.system.SetHelpFile(helpFile);
        if (keyword.isEmpty())
            fixture.system.ShowContents();
        else
            QCOMPARE(fixture.Ask(keyword, helpFile), QString());
        QCOMPARE(fixture.launches.size(), size_t(1));
        QCOMPARE(fixture.launches[0].LaunchMode, 1);
        QCOMPARE(fixture.launches[0].File, helpFile);
        QCOMPARE(fixture.launches[0].Parameters, expected.arg(helpFile));
    }

    void htmlPagesNeedNoParameters()
    {
        HelpTree tree;
        Fixture fixture(tree.Path(QStringLiteral("bin/My Tool.exe")));
        QCOMPARE(fixture.Ask(QStringLiteral("#optionstab"), tree.Path(QStringLiteral("Doc/ferrilo.htm"))), QString());
        QCOMPARE(fixture.launches.size(), size_t(1));
        QCOMPARE(fixture.launches[0].Parameters, QString());
    }

    void releasedViewerRefusesKeywords()
    {
        HelpTree tree;
        Fixture fixture(tree.Path(QStringLiteral("bin/My Tool.exe")));
        const QString helpFile = tree.Path(QStringLiteral("Doc/ferrilo.htm"));
        fixture.system.SetHelpFile(helpFile);
        QCOMPARE(fixture.Ask(QStringLiteral("#optionstab"), helpFile), QString());
        fixture.viewer->ReleaseManager();
        QCOMPARE(fixture.viewer->Manager, nullptr);
        QCOMPARE(fixture.viewer->ResolveKeyword(QStringLiteral("#optionstab")), 0);
        QVERIFY(!fixture.viewer->CanShowContents());
    }

    void desktopOpensPagesAndCompiledHelp()
    {
        // The desktop's "file" handler is replaced, so nothing opens for real.
        HelpTree tree;
        openedUrls.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "opened");
        HelpLaunch page;
        page.File = tree.Path(QStringLiteral("Doc/optionstab.htm"));
        DesktopHelpLauncher(page);
        QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(page.File)});

        // Without KeyHH the compiled help file opens in whatever the desktop has for it.
        if (QStandardPaths::findExecutable(QStringLiteral("KeyHH.exe")).isEmpty()) {
            HelpLaunch compiled;
            compiled.LaunchMode = 1;
            compiled.File = tree.Path(QStringLiteral("Doc/X.chm"));
            compiled.Parameters = QStringLiteral("-ferrilo ") + compiled.File + QStringLiteral("::/itemstab.htm");
            DesktopHelpLauncher(compiled);
            QCOMPARE(openedUrls.size(), 2);
            QCOMPARE(openedUrls[1], QUrl::fromLocalFile(compiled.File));
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void programViewerIsRegisteredOnce()
    {
        HelpTree tree;
        HelpSystem& system = HelpSystem::Instance();
        system.SetHelpFile(tree.Path(QStringLiteral("Doc/ferrilo.htm")));
        const std::shared_ptr<THTMLHelpBrowse> viewer = RegisterHtmlHelpBrowse();
        QCOMPARE(RegisterHtmlHelpBrowse(), viewer);
        QCOMPARE(viewer->Manager, &system);
        std::vector<QString> shown;
        viewer->SetLauncher([&shown](const HelpLaunch& launch) { shown.push_back(launch.File); });

        system.ShowKeyword(QStringLiteral("#optionstab"));
        system.ShowContents();
        QCOMPARE(shown, (std::vector<QString>{tree.Path(QStringLiteral("Doc/optionstab.htm")),
                                              tree.Path(QStringLiteral("Doc/ferrilo.htm"))}));

        // Once the help system has shut it down, a new viewer takes its place.
        system.Shutdown();
        QCOMPARE(viewer->Manager, nullptr);
        const std::shared_ptr<THTMLHelpBrowse> next = RegisterHtmlHelpBrowse();
        QVERIFY(next != viewer);
        QCOMPARE(next->Manager, &system);
        next->SetLauncher([](const HelpLaunch&) {});
        system.Shutdown();
        system.SetHelpFile(QString());
    }
};

QTEST_MAIN(HtmlHelpBrowseTest)
#include "test_htmlhelpbrowse.moc"
