/*
 * Checks how a path splits into folder and name, running both halves on each path of one table.
 */
#include "platform/PathText.h"

#include <QTest>

class PathTextTest : public QObject {
    Q_OBJECT
private slots:
    void folderAndNameParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        const QString s = PathSeparator;
        QTest::newRow("nested") << s + "data" + s + "docs" + s + "a.txt" << s + "data" + s + "docs" << "a.txt";
        // At a root the separator stays in the folder, because an empty folder means that the path
        // has none.
        QTest::newRow("root file") << s + "x.txt" << s << "x.txt";
        QTest::newRow("drive root") << "C:" + s + "x.txt" << "C:" + s << "x.txt";
        QTest::newRow("no folder") << "x.txt" << "" << "x.txt";
        QTest::newRow("double separator") << s + s + "x" << s + s << "x";
        // With no separator the colon divides the path and is dropped; in the rows below a
        // separator decides, so the colon stays in the name.
        QTest::newRow("drive relative") << "C:x.txt" << "C" << "x.txt";
        QTest::newRow("colon inside a name") << s + "data" + s + "a:b.txt" << s + "data" << "a:b.txt";
        QTest::newRow("colon in a folder name") << s + "a:b" << s << "a:b";
    }
    void folderAndNameParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(FolderPart(path), folder);
        QCOMPARE(NamePart(path), name);
    }
};

QTEST_GUILESS_MAIN(PathTextTest)
#include "test_pathtext.moc"
