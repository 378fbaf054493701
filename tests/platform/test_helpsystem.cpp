/*
 * Checks how HelpSystem passes requests for keywords and contents to its registered viewers, and
 * which help file path it derives from a program's path. The routing tests register
 * RecordingViewer objects, make a request and compare the logs the viewers kept, so the order of
 * calls and the absence of a call both count. The tests hold their own shared_ptr to a viewer
 * whose log they read, which keeps it readable after the help system has let go.
 */
#include "platform/Error.h"
#include "platform/HelpSystem.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A viewer that knows the keywords it is given and writes down every call the help system makes.
class RecordingViewer : public HelpViewer {
public:
    RecordingViewer(QStringList known, bool contents) : known(std::move(known)), contents(contents) {}

    QString ViewerName() override { return QStringLiteral("recording"); }
    // 0 means that the viewer does not know the keyword. The call is logged either way, so a test
    // can see who was asked.
    int ResolveKeyword(const QString& keyword) override
    {
        calls << QStringLiteral("resolve ") + keyword;
        return known.contains(keyword) ? 1 : 0;
    }
    // Leaves no line in calls, nor do ViewerName and SetViewerNumber, so exact comparisons of
    // calls do not depend on their use.
    QStringList HelpStrings(const QString& keyword) override { return {keyword}; }
    bool CanShowContents() override
    {
        calls << QStringLiteral("can contents");
        return contents;
    }
    void ShowContents() override { calls << QStringLiteral("contents"); }
    void ShowKeyword(const QString& keyword) override { calls << QStringLiteral("show ") + keyword; }
    void SetViewerNumber(int n) override { number = n; }
    void ReleaseManager() override { calls << QStringLiteral("release"); }
    void FinalShutdown() override { calls << QStringLiteral("shutdown"); }

    QStringList known;
    bool contents;
    int number = -1;
    QStringList calls;
};

// Turns the outcome into text: an empty string means that ShowKeyword returned normally, otherwise
// it is the message of the Error it threw.
QString ErrorOf(HelpSystem& system, const QString& keyword)
{
    try {
        system.ShowKeyword(keyword);
    } catch (const Error& e) {
        return e.Message();
    }
    return QString();
}

} // namespace

class HelpSystemTest : public QObject {
    Q_OBJECT
private slots:
    void keywordNobodyKnowsIsReported_data()
    {
        QTest::addColumn<bool>("withViewer");
        QTest::newRow("no viewer registered") << false;
        QTest::newRow("viewer refuses") << true;
    }
    void keywordNobodyKnowsIsReported()
    {
        QFETCH(bool, withViewer);
        HelpSystem system;
        // Made in both rows, so the check of its calls works without registration too. It can show
        // contents but does not know the keyword, and the request must still end in an error.
        auto viewer = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#itemstab")}, true);
        if (withViewer)
            system.RegisterViewer(viewer);
        QCOMPARE(ErrorOf(system, QStringLiteral("#optionstab")), QStringLiteral("No help found for #optionstab"));
        QVERIFY(!viewer->calls.contains(QStringLiteral("show #optionstab")));
    }

    void keywordGoesToTheFirstViewerThatKnowsIt()
    {
        HelpSystem system;
        auto refusing = std::make_shared<RecordingViewer>(QStringList{}, false);
        auto first = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#itemstab")}, false);
        auto second = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#itemstab")}, false);
        system.RegisterViewer(refusing);
        system.RegisterViewer(first);
        system.RegisterViewer(second);
        QCOMPARE(ErrorOf(system, QStringLiteral("#itemstab")), QString());
        // A viewer that does not know the keyword is asked and nothing more. The search ends at
        // the first that does, so second is not even asked to resolve it.
        QCOMPARE(refusing->calls, QStringList{QStringLiteral("resolve #itemstab")});
        QCOMPARE(first->calls, (QStringList{QStringLiteral("resolve #itemstab"), QStringLiteral("show #itemstab")}));
        QVERIFY(second->calls.isEmpty());
    }

    void keywordRequestNamesItsHelpFile()
    {
        HelpSystem system;
        system.RegisterViewer(std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#a")}, false));
        QCOMPARE(system.CurrentHelpFile(), QString());
        system.SetHelpFile(QStringLiteral("app.htm"));
        system.ShowKeyword(QStringLiteral("#a"));
        QCOMPARE(system.CurrentHelpFile(), QStringLiteral("app.htm"));
        // A file named in the request becomes the current one, while the default from SetHelpFile
        // stays app.htm.
        system.ShowKeyword(QStringLiteral("#a"), QStringLiteral("other.chm"));
        QCOMPARE(system.CurrentHelpFile(), QStringLiteral("other.chm"));
        QCOMPARE(system.HelpFile(), QStringLiteral("app.htm"));
    }

    void contentsGoToTheFirstViewerThatCanShowThem()
    {
        HelpSystem system;
        auto cannot = std::make_shared<RecordingViewer>(QStringList{}, false);
        auto can = std::make_shared<RecordingViewer>(QStringList{}, true);
        auto later = std::make_shared<RecordingViewer>(QStringList{}, true);
        system.RegisterViewer(cannot);
        system.RegisterViewer(can);
        system.RegisterViewer(later);
        system.ShowContents();
        QCOMPARE(cannot->calls, QStringList{QStringLiteral("can contents")});
        QCOMPARE(can->calls, (QStringList{QStringLiteral("can contents"), QStringLiteral("contents")}));
        QVERIFY(later->calls.isEmpty());
    }

    void contentsNobodyCanShowDoNothing()
    {
        HelpSystem system;
        // With no viewer the request does nothing, unlike a keyword request, which throws. The
        // viewer is registered afterwards, so its log holds one question, from the second call.
        system.ShowContents();
        auto cannot = std::make_shared<RecordingViewer>(QStringList{}, false);
        system.RegisterViewer(cannot);
        system.ShowContents();
        QCOMPARE(cannot->calls, QStringList{QStringLiteral("can contents")});
    }

    void viewersAreNumberedAndReleased()
    {
        auto a = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#a")}, true);
        auto b = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#a")}, true);
        {
            // The block ends the life of system while b lives on, so the calls made by its
            // destructor can be read from b.
            HelpSystem system;
            const int numberOfA = system.RegisterViewer(a);
            const int numberOfB = system.RegisterViewer(b);
            QCOMPARE(a->number, numberOfA);
            QCOMPARE(b->number, numberOfB);
            QVERIFY(a->number != b->number);

            // Unregistering releases a viewer without FinalShutdown, and doing it twice must add
            // no second release. Both viewers know #a, so the keyword request below reaches b
            // because a is gone.
            system.UnregisterViewer(a->number);
            QCOMPARE(a->calls, QStringList{QStringLiteral("release")});
            system.UnregisterViewer(a->number); // a second time: already gone
            system.ShowKeyword(QStringLiteral("#a"));
            QCOMPARE(a->calls, QStringList{QStringLiteral("release")});
            QCOMPARE(b->calls.last(), QStringLiteral("show #a"));
            // Cleared so that the last comparison sees the destructor's calls alone, release
            // before shutdown.
            b->calls.clear();
        } // the help system shuts its viewers down as it ends
        QCOMPARE(b->calls, (QStringList{QStringLiteral("release"), QStringLiteral("shutdown")}));
    }

    void noViewerIsAskedAfterShutdown()
    {
        HelpSystem system;
        auto viewer = std::make_shared<RecordingViewer>(QStringList{QStringLiteral("#a")}, true);
        system.RegisterViewer(viewer);
        // The help system can still be called after Shutdown: a keyword is reported as not found
        // and contents do nothing, with no question put to the old viewer.
        system.Shutdown();
        QCOMPARE(ErrorOf(system, QStringLiteral("#a")), QStringLiteral("No help found for #a"));
        system.ShowContents();
        QCOMPARE(viewer->calls, (QStringList{QStringLiteral("release"), QStringLiteral("shutdown")}));
    }

    void helpFileLiesInDocBesideTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("compiled"); // a compiled help file to put in place, or empty
        QTest::addColumn<QString>("expected");
        QTest::newRow("html pages") << "ferrilo" << "" << "Doc/ferrilo.htm";
        QTest::newRow("compiled help present") << "ferrilo" << "Doc/ferrilo.chm" << "Doc/ferrilo.chm";
        QTest::newRow("extension replaced") << "My Tool.exe" << "" << "Doc/My Tool.htm";
        QTest::newRow("compiled, with extension") << "My Tool.exe" << "Doc/My Tool.chm" << "Doc/My Tool.chm";
        // The compiled file has to carry the program's own base name to be chosen.
        QTest::newRow("another program's help") << "ferrilo" << "Doc/other.chm" << "Doc/ferrilo.htm";
        // other.htm is put in place to make the Doc folder under share exist. The expected
        // ferrilo.htm is not created, so the path returned need not name an existing file.
        QTest::newRow("installed program") << "usr/bin/ferrilo" << "usr/share/ferrilo/Doc/other.htm"
                                           << "usr/share/ferrilo/Doc/ferrilo.htm";
    }
    void helpFileLiesInDocBesideTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, compiled);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = ToNativeSeparators(dir.path()) + PathSeparator;
        // No row creates the program itself, so the answer comes from its path and from what lies
        // in the help folders. An empty file is enough as compiled help.
        if (!compiled.isEmpty()) {
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(compiled).path()));
            QFile file(dir.filePath(compiled));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(HelpFileBesideProgram(root + program), root + ToNativeSeparators(expected));
    }
};

QTEST_GUILESS_MAIN(HelpSystemTest)
#include "test_helpsystem.moc"
