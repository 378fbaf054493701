// A private D-Bus session bus started by the test, and a notification service on it that records
// every notice it is sent and can click one.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

// dbus-daemon --session of the test's own, ended (by its pid) when the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    // Empty when the daemon could not be started.
    QString Address() const { return address; }

private:
    QProcess daemon;
    QString address;
};

struct CaughtNotice {
    uint Id = 0;
    QString App;
    QString Summary;
    QString Body;
    QStringList Actions;
};

// org.freedesktop.Notifications on the bus at address, served from a thread of its own so that a
// caller on the test's thread may block on its call.
class NoticeCatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NoticeCatcher(const QString& address);
    ~NoticeCatcher() override;
    bool Registered() const { return registered; }
    // Waits until count notices have come (false after timeoutMs).
    bool WaitForNotices(int count, int timeoutMs = 20000);
    QList<CaughtNotice> Notices();
    // Sends the service's ActionInvoked signal for notice id with its "default" action.
    void Click(uint id);

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);

private:
    QThread thread;
    QString connectionName;
    bool registered = false;
    QMutex lock;
    QList<CaughtNotice> notices;
};
