/*
 * Asks for an archive password through a dialog, or through the replacement handler when one is
 * set, and hands an optional answer to a callback. Both ways use the same question text. With the
 * dialog the call returns before there is an answer, while with a handler the callback runs before
 * the call returns, so callers must cope with either order.
 */
#include "ui/PasswordQuestion.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::function<std::optional<PasswordAnswer>(const QString&)>& Handler()
{
    static std::function<std::optional<PasswordAnswer>(const QString&)> handler;
    return handler;
}

}  // namespace

QString ArchivePasswordQuestionText(const QString& setName, PasswordUse use, const QString& wrongFor)
{
    QString text;
    // Each part fills in its own placeholder before the parts are joined, so a percent sign in
    // wrongFor is never taken for the place of the set's name.
    if (!wrongFor.isEmpty())
        text = QStringLiteral("That password does not open %1.\n\n").arg(wrongFor);
    if (use == PasswordUse::NewArchives)
        text += QStringLiteral("The archives of the set \"%1\" are encrypted, and no password for them is in the keyring, "
                               "a password file or a password command. Type the password to encrypt them with, twice. "
                               "Without it nobody can open them, you included.")
                    .arg(setName);
    else
        text += QStringLiteral("The archives of the set \"%1\" are encrypted, and no password for them is in the keyring, "
                               "a password file or a password command. Type the password they were written with.")
                    .arg(setName);
    return text;
}

void AskForArchivePassword(QWidget* parent, const QString& setName, PasswordUse use, const QString& wrongFor,
                           PasswordAnswered answered)
{
    const QString text = ArchivePasswordQuestionText(setName, use, wrongFor);
    if (Handler()) {
        answered(Handler()(text));
        return;
    }
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ArchivePasswordDlg"));
    dialog->setWindowTitle(QApplication::applicationName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(text, dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* password = new QLineEdit(dialog);
    password->setObjectName(QStringLiteral("ArchivePasswordEdit"));
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(QStringLiteral("Password"));
    layout->addWidget(password);
    // Stays null for ReadArchives, where one entry is enough because a wrong password can be asked
    // for again; the check below relies on that.
    QLineEdit* repeat = nullptr;
    if (use == PasswordUse::NewArchives) {
        repeat = new QLineEdit(dialog);
        repeat->setObjectName(QStringLiteral("ArchivePasswordRepeatEdit"));
        repeat->setEchoMode(QLineEdit::Password);
        repeat->setPlaceholderText(QStringLiteral("The same password again"));
        layout->addWidget(repeat);
    }
    auto* keep = new QCheckBox(QStringLiteral("Keep the password in the keyring, so that later runs need not ask"), dialog);
    keep->setObjectName(QStringLiteral("KeepPasswordBox"));
    layout->addWidget(keep);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("OKBtn"));
    // Captures the widget pointers by value, since it runs long after this function has returned.
    // For new archives "abc" with "ab" keeps OK disabled and "abc" twice enables it; an empty
    // password never does.
    const auto check = [password, repeat, ok] {
        ok->setEnabled(!password->text().isEmpty() && (!repeat || repeat->text() == password->text()));
    };
    // Nothing has been typed yet, so no textChanged has come: this first call is what disables OK
    // at the start.
    check();
    QObject::connect(password, &QLineEdit::textChanged, dialog, check);
    if (repeat)
        QObject::connect(repeat, &QLineEdit::textChanged, dialog, check);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Answered once, whether by OK, Cancel, Escape or the window's close button.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, password, keep, answered](int result) {
        std::optional<PasswordAnswer> answer;
        // The bytes are copied out before the fields are cleared below. Closing in another way
        // than OK leaves the answer empty, whatever was typed or ticked.
        if (result == QDialog::Accepted)
            answer = PasswordAnswer{password->text().toUtf8(), keep->isChecked()};
        password->clear();
        // Looked up by its object name, and found only when the question was for new archives.
        if (auto* again = dialog->findChild<QLineEdit*>(QStringLiteral("ArchivePasswordRepeatEdit")))
            again->clear();
        answered(std::move(answer));
    });
    password->setFocus();
    dialog->open();
}

void SetArchivePasswordQuestionHandler(std::function<std::optional<PasswordAnswer>(const QString& text)> handler)
{
    Handler() = std::move(handler);
}
