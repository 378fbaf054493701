/*
 * Shows a desktop notification for a failed run over the session bus and can wait for the user to
 * click it. Sending gives back the notification's id, which the wait then takes. Both use one
 * named bus connection, opened on first need and found again by its name. Without a reachable bus,
 * sending gives 0 and waiting gives false.
 */
#include "notify/FailureNotice.h"

#include "notify/NoticeWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString ConnectionName = QStringLiteral("ferrilo-notices");
// A failure stays on screen until the user dismisses it: it must not pass unseen.
constexpr int NeverExpires = 0;

// Looks for the named connection first and opens one only if that is not connected. Without an
// address it gives back an unconnected one, so callers must check isConnected().
QDBusConnection Bus()
{
    const QDBusConnection existing(ConnectionName);
    if (existing.isConnected())
        return existing;
    const QString address = SessionBusAddress();
    if (address.isEmpty())
        return QDBusConnection(QString());
    return QDBusConnection::connectToBus(address, ConnectionName);
}

// Any outcome other than the three tested here reads as "failed".
QString Summary(const QString& setName, const QString& outcome)
{
    if (outcome == OutcomeCompletedWithFailures)
        return QStringLiteral("Backup of %1 completed with failures").arg(setName);
    if (outcome == OutcomeAborted)
        return QStringLiteral("Backup of %1 was stopped").arg(setName);
    if (outcome == OutcomeRefused)
        return QStringLiteral("Backup of %1 did not run").arg(setName);
    return QStringLiteral("Backup of %1 failed").arg(setName);
}

// Notification bodies may hold markup: the failure line is shown as it is.
QString PlainBody(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

// Tries the given address, then the "bus" socket in the runtime folder, which a run started
// outside the desktop session may still find. For user id 1000 without either variable that is
// "unix:path=/run/user/1000/bus", or empty if no such file exists.
QString SessionBusAddress()
{
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(getuid());
    const QString socket = runtime + QStringLiteral("/bus");
    return QFileInfo(socket).exists() ? QStringLiteral("unix:path=") + socket : QString();
}

uint SendFailureNotice(const QString& setName, const QString& outcome, const QString& failure)
{
    QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    // The notification standard wants this hint as a byte, hence the uchar; 2 is its critical
    // level.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ferrilo"));
    // The 0 after the application name means that no earlier notice is replaced. The action key
    // "default" is the one invoked by a click on the notice itself.
    call << QStringLiteral("Ferrilo") << uint(0) << QStringLiteral("dialog-error") << Summary(setName, outcome)
         << PlainBody(failure) << QStringList{QStringLiteral("default"), QStringLiteral("Open Ferrilo")}
         << hints << NeverExpires;
    // Blocks the caller for up to 10 seconds; an error or a missing answer gives 0, which the
    // service does not use as an id.
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 10000);
    return reply.isValid() ? reply.value() : 0;
}

// Runs a local event loop until the watch signals Ended, and so blocks its caller while other
// events of the thread are still handled. The time limit and a lost bus both end it through that
// same signal.
bool WaitForNoticeClick(uint id, int timeoutMs)
{
    QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return false;
    NoticeWatch watch(id);
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), &watch,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), &watch,
                SLOT(NotificationClosed(uint, uint)));
    QTimer::singleShot(timeoutMs, &watch, &NoticeWatch::Ended);
    // A bus that went away (the session ended) sends nothing more.
    QTimer busAlive;
    QObject::connect(&busAlive, &QTimer::timeout, &watch, [&watch, &bus] {
        if (!bus.isConnected())
            emit watch.Ended();
    });
    // Checked every 2 seconds, so a lost bus ends the wait soon after instead of at the full
    // timeout.
    busAlive.start(2000);
    QEventLoop loop;
    QObject::connect(&watch, &NoticeWatch::Ended, &loop, &QEventLoop::quit);
    loop.exec();
    return watch.Clicked();
}
