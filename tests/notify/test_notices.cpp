// Notices of failed runs on a private session bus, and the user's onfailure command with its
// environment.
#include "notify/FailureCommand.h"
#include "notify/FailureNotice.h"
#include "support/support_notices.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Two of these tests overwrite DBUS_SESSION_BUS_ADDRESS for the whole process and leave it so; a
// test that needs a bus has to set the address itself.
class NoticesTest : public QObject {
    Q_OBJECT
private slots:
    void noticeNamesTheSetAndItsFirstFailureAndReportsTheClick()
    {
        PrivateSessionBus bus;
        if (bus.Address().isEmpty())
            QSKIP("dbus-daemon could not be started (Debian package dbus-daemon)");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
        NoticeCatcher catcher(bus.Address());
        QVERIFY(catcher.Registered());

        // The set's name and the failure text hold <, > and & to show that only the body is
        // escaped: a notice's body is read as markup, its summary as plain text.
        const uint id = SendFailureNotice(QStringLiteral("My <Docs>"), OutcomeCompletedWithFailures,
                                          QStringLiteral("My <Docs>: !!!/home/me/a & b could not be read"));
        QVERIFY(id != 0);
        const QList<CaughtNotice> notices = catcher.Notices();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0].App, QStringLiteral("Ferrilo"));
        QCOMPARE(notices[0].Summary, QStringLiteral("Backup of My <Docs> completed with failures"));
        QCOMPARE(notices[0].Body, QStringLiteral("My &lt;Docs&gt;: !!!/home/me/a &amp; b could not be read"));
        QCOMPARE(notices[0].Actions, (QStringList{"default", "Open Ferrilo"}));

        // The wait blocks this function, so a timer makes the click from the event loop while the
        // wait is under way. The first click carries id + 1 and must leave the wait to run out
        // after 1500 ms.
        QTimer::singleShot(200, this, [&] { catcher.Click(id + 1); });  // another notice's click
        QVERIFY(!WaitForNoticeClick(id, 1500));
        QTimer::singleShot(200, this, [&] { catcher.Click(id); });
        QVERIFY(WaitForNoticeClick(id, 10000));
    }

    void noBusNoNotice()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferrilo-bus");
        QCOMPARE(SendFailureNotice(QStringLiteral("Docs"), OutcomeFailed, QStringLiteral("x")), 0u);
    }

    void failureCommandGetsItsEnvironmentWithoutAShell()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out file"));
        // Text that a shell would expand or split, to show that it reaches the command unchanged.
        const QString failure = QStringLiteral("Docs: !!!$HOME `id` \"quoted\" 'single'");
        // The command's own words are split as quoted; nothing in the variables is expanded by us.
        QVERIFY(StartFailureCommand(
            QStringLiteral("/bin/sh -c 'printf \"%s|%s|%s\" \"$FERRILO_SET\" \"$FERRILO_OUTCOME\" "
                           "\"$FERRILO_FAILURE\" > \"$0\"' \"%1\"").arg(out),
            QStringLiteral("Docs; rm -rf /"), OutcomeRefused, failure));
        // The command runs on its own after the start. The shell's redirection creates the file
        // empty before printf fills it, so the size is polled and not the file's existence.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0, 10000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("Docs; rm -rf /|Refused|") + failure);
        // A command of blanks alone has no program to start, which is reported as false.
        QVERIFY(!StartFailureCommand(QStringLiteral("  "), QStringLiteral("Docs"), OutcomeFailed, QString()));
    }
};

QTEST_GUILESS_MAIN(NoticesTest)
#include "test_notices.moc"
