/*
 * Gives tests a session bus of their own and plays the desktop's notification service on it.
 * PrivateSessionBus starts dbus-daemon and reads its address; NoticeCatcher connects to that
 * address and records each Notify call. The catcher lives in its own thread, so calls are answered
 * while the test thread waits, and lock guards the list both threads use. Click() sends the signal
 * a desktop sends when a notice is clicked.
 */
#include "support/support_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QMetaObject>

PrivateSessionBus::PrivateSessionBus()
{
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(10000))
        return;
    // Ends with a whole line, or when the daemon exits or stays silent for 10 seconds; address is
    // then empty.
    while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(5000)) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
}

NoticeCatcher::NoticeCatcher(const QString& address)
    : connectionName(QStringLiteral("notice-catcher-%1").arg(quintptr(this)))
{
    // The thread must run before the blocking call below, which would otherwise wait forever. That
    // call also ensures registered is set when the constructor returns.
    thread.start();
    moveToThread(&thread);
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
            registered = bus.isConnected() &&
                         bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                            QDBusConnection::ExportAllSlots) &&
                         bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        },
        Qt::BlockingQueuedConnection);
}

NoticeCatcher::~NoticeCatcher()
{
    // Must come before quit(): without an event loop this blocking call would never return.
    QMetaObject::invokeMethod(
        this, [this] { QDBusConnection::disconnectFromBus(connectionName); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

uint NoticeCatcher::Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                           const QStringList& actions, const QVariantMap&, int)
{
    QMutexLocker locked(&lock);
    // Ids count from 1. The id of a notice to replace is ignored, so every call adds an entry.
    notices.append({uint(notices.size() + 1), app, summary, body, actions});
    return uint(notices.size());
}

bool NoticeCatcher::WaitForNotices(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        {
            // Held only for the check, so Notify() can add a notice during the sleep.
            QMutexLocker locked(&lock);
            if (notices.size() >= count)
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

QList<CaughtNotice> NoticeCatcher::Notices()
{
    QMutexLocker locked(&lock);
    return notices;
}

void NoticeCatcher::Click(uint id)
{
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("ActionInvoked"));
            signal << id << QStringLiteral("default");
            QDBusConnection(connectionName).send(signal);
        },
        Qt::BlockingQueuedConnection);
}
