// The small form behind "Server..." in the set properties dialog: the parts of a server target
// (kind, host, port, user, password, folder) put together into the target text a set holds, so
// nobody has to learn its grammar. Each kind of server the engine can write to is one row of
// ServerKinds.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// One kind of server a target can name: its caption, the scheme its target text begins with and
// its usual port.
struct ServerKind {
    QString Caption;
    QString Scheme;
    quint16 DefaultPort;
};
const QList<ServerKind>& ServerKinds();

struct ServerTarget {
    int Kind = 0;  // index into ServerKinds
    QString Host;
    quint16 Port = 0;
    QString User;
    QString Password;
    QString Folder;  // below the folder the login starts in; '/' between folders
};

// The target text: "<scheme>://user:password@host[:port]/folder" (the port only when it is not
// the kind's usual one).
QString ServerTargetText(const ServerTarget& target);
// The parts of a target text of a known kind; nothing (Host empty) for a folder.
ServerTarget ServerTargetOf(const QString& text);
// Why the parts cannot be put together into a target the engine reads back the same (a host
// missing, a ':' in the user, an '@' in the password...); empty when they can.
QString ServerTargetRefusal(const ServerTarget& target);

class ServerTargetDialog : public QDialog {
    Q_OBJECT
public:
    // Fills the form from the current target text when it names a server.
    ServerTargetDialog(const QString& currentTarget, QWidget* owner);
    // The parts as filled in.
    ServerTarget Target() const;

private:
    void KindChanged();
    void Check();

    QComboBox* KindBox;
    QLineEdit* HostEdit;
    QSpinBox* PortBox;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QLineEdit* FolderEdit;
    QLabel* RefusalLabel;
    QPushButton* OKBtn;
};
