/*
 * Checks the HTML help against itself and against the code that opens it. Each page is boiled down
 * to its title, its ids and its links, and the link tests then treat the source Doc folder as a
 * graph: each link has to land on a page and id that exist, and a walk from ferrilo.htm has to
 * reach each page. Other tests compare the built copies with the sources byte for byte and record
 * which file the help system launches for each topic. The file name is the key throughout, so a
 * renamed page must change in the topic list, in the links and on disk together.
 */
#include "platform/PathText.h"
#include "ui/Htmlhelpbrowse.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// Each entry serves twice: with ".htm" added it is a page's file name, and with "#" in front it is
// the keyword passed to ShowKeyword.
const QStringList Topics = {QStringLiteral("setpropertiesoverview"), QStringLiteral("optionstab"),
                            QStringLiteral("filemaskstab"), QStringLiteral("compressionmaskstab"),
                            QStringLiteral("itemstab"), QStringLiteral("applicationsettings"),
                            QStringLiteral("verify"), QStringLiteral("restore"), QStringLiteral("history")};

QStringList RequiredPages()
{
    QStringList pages{QStringLiteral("ferrilo.htm")};
    for (const QString& topic : Topics)
        pages << topic + QStringLiteral(".htm");
    return pages;
}

// What a page holds that links depend on: its title, the ids it defines, the links it makes.
struct Page {
    QString title;
    QSet<QString> ids;
    QStringList links;
    QString parseError;
};

// Failures are returned in parseError, not raised here, so a caller has to check that field before
// relying on the rest; after a parse error the page still holds whatever was collected up to that
// point.
Page ReadPage(const QString& path)
{
    Page page;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        page.parseError = QStringLiteral("cannot be opened");
        return page;
    }
    // The pages are written so that an XML reader can check them: every element closed, no named entities.
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.hasAttribute(QStringLiteral("id")))
            page.ids.insert(attributes.value(QStringLiteral("id")).toString());
        if (xml.name() == QStringLiteral("a") && attributes.hasAttribute(QStringLiteral("href")))
            page.links << attributes.value(QStringLiteral("href")).toString();
        // readElementText moves the reader on to the closing tag, so the attributes are taken
        // before it. Markup inside a title is an error in its default mode and ends up in
        // parseError.
        if (xml.name() == QStringLiteral("title"))
            page.title = xml.readElementText().trimmed();
    }
    if (xml.hasError())
        page.parseError = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return page;
}

// Keys are bare file names without the folder, which lets a link's file part be looked up
// unchanged. A folder that is missing gives an empty map.
QMap<QString, Page> ReadAll(const QString& folder)
{
    QMap<QString, Page> pages;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.htm")}, QDir::Files))
        pages.insert(name, ReadPage(folder + u'/' + name));
    return pages;
}

} // namespace

class HelpPagesTest : public QObject {
    Q_OBJECT
private slots:
    void pagesAreInPlace_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("sources") << QStringLiteral(FERRILO_SOURCE_DIR "/Doc");
        QTest::newRow("beside the built program") << QStringLiteral(FERRILO_BINARY_DIR "/Doc");
    }
    void pagesAreInPlace()
    {
        QFETCH(QString, folder);
        for (const QString& name : RequiredPages())
            QVERIFY2(QFileInfo(folder + u'/' + name).isFile(), qPrintable(name));
    }

    // Covers every file in the source folder, not just the pages, so a changed image or style
    // sheet also needs copying again.
    void builtCopiesMatchTheSources()
    {
        const QDir sources(QStringLiteral(FERRILO_SOURCE_DIR "/Doc"));
        for (const QString& name : sources.entryList(QDir::Files)) {
            QFile source(sources.filePath(name));
            QFile copy(QStringLiteral(FERRILO_BINARY_DIR "/Doc/") + name);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(name));
            QVERIFY2(source.readAll() == copy.readAll(), qPrintable(name + QStringLiteral(" is stale")));
        }
    }

    void everyLinkResolves()
    {
        const QMap<QString, Page> pages = ReadAll(QStringLiteral(FERRILO_SOURCE_DIR "/Doc"));
        // With no pages the loop below would pass without checking anything.
        QVERIFY(!pages.isEmpty());
        for (auto page = pages.cbegin(); page != pages.cend(); ++page) {
            const QString& name = page.key();
            QVERIFY2(page->parseError.isEmpty(), qPrintable(name + QStringLiteral(": ") + page->parseError));
            QVERIFY2(!page->title.isEmpty(), qPrintable(name + QStringLiteral(" has no title")));
            for (const QString& link : page->links) {
                const QString where = name + QStringLiteral(" -> ") + link;
                // The help is read offline: pages link only to each other.
                QVERIFY2(QUrl(link).isRelative(), qPrintable(where));
                // For "optionstab.htm#x" hash is 14, giving the file "optionstab.htm" and the id
                // "x"; for "#x" hash is 0, the file part is empty and the id is looked up in the
                // page itself.
                const qsizetype hash = link.indexOf(u'#');
                const QString file = hash < 0 ? link : link.left(hash);
                const QString target = file.isEmpty() ? name : file;
                QVERIFY2(pages.contains(target), qPrintable(where));
                if (hash >= 0)
                    QVERIFY2(pages[target].ids.contains(link.mid(hash + 1)), qPrintable(where));
            }
        }
    }

    void everyPageIsReachableFromTheContents()
    {
        const QMap<QString, Page> pages = ReadAll(QStringLiteral(FERRILO_SOURCE_DIR "/Doc"));
        QSet<QString> reached{QStringLiteral("ferrilo.htm")};
        QStringList queue{QStringLiteral("ferrilo.htm")};
        while (!queue.isEmpty()) {
            const QString name = queue.takeFirst();
            for (const QString& link : pages.value(name).links) {
                const QString target = link.section(u'#', 0, 0);
                // Pages are marked when queued, not when read, so pages that link to each other
                // enter the queue once and the walk ends.
                if (!target.isEmpty() && !reached.contains(target)) {
                    reached.insert(target);
                    queue << target;
                }
            }
        }
        for (const QString& name : pages.keys())
            QVERIFY2(reached.contains(name), qPrintable(name + QStringLiteral(" cannot be reached")));
        // The contents page is in this loop too, so it needs a link to itself. The link must be
        // exactly "ferrilo.htm": one with a fragment does not count.
        for (const QString& name : pages.keys())
            QVERIFY2(pages[name].links.contains(QStringLiteral("ferrilo.htm")),
                     qPrintable(name + QStringLiteral(" has no way back to the contents")));
    }

    void programHelpOpensThesePages()
    {
        // The program at build/ferrilo finds its help in build/Doc, the way the window sets it up.
        const QString program = ToNativeSeparators(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"));
        const QString docs = ToNativeSeparators(QStringLiteral(FERRILO_BINARY_DIR "/Doc/"));
        HelpSystem system;
        system.SetHelpFile(HelpFileBesideProgram(program));
        QStringList shown;
        // The callback notes the file of each launch, so the test can compare them afterwards.
        THTMLHelpBrowse::Register(
            system, [&shown](const HelpLaunch& launch) { shown << launch.File; }, program);

        system.ShowContents();
        for (const QString& topic : Topics)
            system.ShowKeyword(u'#' + topic);
        QStringList expected{docs + QStringLiteral("ferrilo.htm")};
        for (const QString& topic : Topics)
            expected << docs + topic + QStringLiteral(".htm");
        // Compares whole lists, so a missing, repeated or reordered launch fails as well as a
        // wrong path.
        QCOMPARE(shown, expected);
    }
};

QTEST_MAIN(HelpPagesTest)
#include "test_helppages.moc"
