/*
 * Turns a server target text into form fields and back. ServerTargetOf splits the text the dialog
 * starts from, Target() collects the fields again, and ServerTargetText joins such parts into a
 * text. On an edit of host, user or password and on a change of kind, Check runs
 * ServerTargetRefusal over Target() and enables OK only when there is no objection. The kind
 * travels as an index into ServerKinds, so that list, the combo box and ServerTarget::Kind must
 * share one order.
 */
#include "ui/ServerTargetDialog.h"

#include "targets/TargetText.h"
#include "platform/PathText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Built on the first call and kept until the program ends, so references to the list stay valid.
const QList<ServerKind>& ServerKinds()
{
    static const QList<ServerKind> kinds = {
        {QStringLiteral("FTP (plain, or over TLS with the option \"FTP over TLS\")"), QStringLiteral("ftp"),
         DefaultPortOf(TargetKind::Ftp)},
    };
    return kinds;
}

QString ServerTargetText(const ServerTarget& target)
{
    // An index outside the list falls back to the first kind.
    const ServerKind& kind = ServerKinds().value(target.Kind, ServerKinds().first());
    QString text = kind.Scheme + QStringLiteral("://") + target.User + u':' + target.Password + u'@' + target.Host;
    if (target.Port != 0 && target.Port != kind.DefaultPort)
        text += u':' + QString::number(target.Port);
    QString folder = target.Folder;
    // The separator is added below, so a leading slash would double it.
    while (folder.startsWith(u'/'))
        folder.remove(0, 1);
    return text + PathSeparator + ToNativeSeparators(folder);
}

// Kinds are tried in list order and the first whose scheme and ':' occur in the text is taken.
// With no match the defaults remain: kind 0, port 0 and an empty host.
ServerTarget ServerTargetOf(const QString& text)
{
    ServerTarget target;
    for (int kind = 0; kind < ServerKinds().size(); ++kind) {
        if (!text.contains(ServerKinds()[kind].Scheme + u':'))
            continue;
        const ServerAddress parts = ServerAddressOf(text);
        target.Kind = kind;
        target.Host = parts.Host;
        target.Port = parts.Port;
        target.User = parts.User;
        target.Password = parts.Password;
        target.Folder = parts.Folder;
        // The form shows '/' between folders whatever PathSeparator is; ServerTargetText converts
        // them back.
        target.Folder.replace(PathSeparator, u'/');
        break;
    }
    return target;
}

// Only the first objection is reported, in the order of the checks. An empty password or folder is
// accepted.
QString ServerTargetRefusal(const ServerTarget& target)
{
    if (target.Host.isEmpty())
        return QStringLiteral("Type the server's name or address.");
    if (target.Host.contains(u':') || target.Host.contains(u'/') || target.Host.contains(u'@'))
        return QStringLiteral("The server's name cannot hold ':', '/' or '@'.");
    if (target.User.isEmpty())
        return QStringLiteral("Type the user name (\"anonymous\" where the server lets anyone in).");
    // User "a:b" with password "c" would give "a:b:c@", the same text as user "a" with password
    // "b:c".
    if (target.User.contains(u':'))
        return QStringLiteral("The user name cannot hold ':'.");
    if (target.Password.contains(u'@'))
        return QStringLiteral("The password cannot hold '@'.");
    return QString();
}

ServerTargetDialog::ServerTargetDialog(const QString& currentTarget, QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("ServerTargetDialog"));
    setWindowTitle(QStringLiteral("Server"));
    auto* form = new QFormLayout;
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    KindBox = static_cast<QComboBox*>(named(new QComboBox, "KindBox"));
    for (const ServerKind& kind : ServerKinds())
        KindBox->addItem(kind.Caption);
    HostEdit = static_cast<QLineEdit*>(named(new QLineEdit, "HostEdit"));
    HostEdit->setPlaceholderText(QStringLiteral("nas.local or 192.168.1.20"));
    PortBox = static_cast<QSpinBox*>(named(new QSpinBox, "PortBox"));
    // A spin box clamps values to its range, 0 to 99 by default, so the range has to be set before
    // the port is filled in.
    PortBox->setRange(1, 65535);
    UserEdit = static_cast<QLineEdit*>(named(new QLineEdit, "UserEdit"));
    PasswordEdit = static_cast<QLineEdit*>(named(new QLineEdit, "PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    FolderEdit = static_cast<QLineEdit*>(named(new QLineEdit, "FolderEdit"));
    FolderEdit->setPlaceholderText(QStringLiteral("backups/laptop"));
    form->addRow(QStringLiteral("&Kind:"), KindBox);
    form->addRow(QStringLiteral("&Server:"), HostEdit);
    form->addRow(QStringLiteral("&Port:"), PortBox);
    form->addRow(QStringLiteral("&User:"), UserEdit);
    form->addRow(QStringLiteral("Pass&word:"), PasswordEdit);
    form->addRow(QStringLiteral("&Folder:"), FolderEdit);
    RefusalLabel = static_cast<QLabel*>(named(new QLabel, "RefusalLabel"));
    RefusalLabel->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(RefusalLabel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const ServerTarget current = ServerTargetOf(currentTarget);
    // Filled in before the signals are connected; otherwise KindChanged could put the usual port
    // over the current one, and Check would judge a half-filled form.
    KindBox->setCurrentIndex(current.Kind);
    PortBox->setValue(current.Port != 0 ? current.Port : ServerKinds().value(current.Kind).DefaultPort);
    HostEdit->setText(current.Host);
    UserEdit->setText(current.User);
    PasswordEdit->setText(current.Password);
    FolderEdit->setText(current.Folder);
    connect(KindBox, &QComboBox::currentIndexChanged, this, &ServerTargetDialog::KindChanged);
    // Port and folder are not connected because ServerTargetRefusal does not look at them.
    for (QLineEdit* edit : {HostEdit, UserEdit, PasswordEdit})
        connect(edit, &QLineEdit::textChanged, this, &ServerTargetDialog::Check);
    Check();
    HostEdit->setFocus();
}

// Blanks around host and folder are dropped; user and password are taken exactly as typed, since a
// blank can belong to them.
ServerTarget ServerTargetDialog::Target() const
{
    ServerTarget target;
    target.Kind = KindBox->currentIndex();
    target.Host = HostEdit->text().trimmed();
    target.Port = quint16(PortBox->value());
    target.User = UserEdit->text();
    target.Password = PasswordEdit->text();
    target.Folder = FolderEdit->text().trimmed();
    return target;
}

void ServerTargetDialog::KindChanged()
{
    PortBox->setValue(ServerKinds().value(KindBox->currentIndex()).DefaultPort);
    Check();
}

void ServerTargetDialog::Check()
{
    const QString refusal = ServerTargetRefusal(Target());
    RefusalLabel->setText(refusal);
    OKBtn->setEnabled(refusal.isEmpty());
}
