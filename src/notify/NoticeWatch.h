// Listens for the notification service's signals about one notice: clicked or closed.
#pragma once

#include <QObject>
#include <QString>

class NoticeWatch : public QObject {
    Q_OBJECT
public:
    explicit NoticeWatch(uint id) : id(id) {}
    bool Clicked() const { return clicked; }

signals:
    // The notice was clicked or closed, or the wait is over.
    void Ended();

public slots:
    void ActionInvoked(uint notice, const QString& action)
    {
        if (notice != id)
            return;
        clicked = action == QStringLiteral("default");
        emit Ended();
    }
    void NotificationClosed(uint notice, uint /*reason*/)
    {
        if (notice == id)
            emit Ended();
    }

private:
    uint id;
    bool clicked = false;
};
