// glib's headers come before Qt's, whose "signals" keyword would clash with a glib field name.
#include "sets/KeyringCalls.h"

#include "sets/ArchivePassword.h"

#include "platform/CommandWords.h"
#include "platform/Error.h"
#include "platform/OwnerOnlyFile.h"
#include "platform/PathBytes.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QFileInfo>


namespace {

// Applies to the start and to the run separately. The message in FromCommand speaks of a minute,
// so the two change together.
constexpr int CommandTimeoutMs = 60000;

const SecretSchema* KeyringSchema()
{
    // Static, so the returned pointer stays valid. Storing and looking up both use it: with
    // another schema name or attribute name, passwords already in a keyring would no longer be
    // found.
    static const SecretSchema schema = {
        "org.ferrilo.ArchivePassword", SECRET_SCHEMA_NONE,
        {{"set", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}}, 0, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A session bus to ask: without one (cron, a service) the keyring is not tried, so nothing waits.
bool SessionBusThere()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The bus may be there without its variable being set, as a socket in the user's runtime
    // folder.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

bool FromKeyring(const QString& setName, QByteArray& password)
{
    if (!SessionBusThere())
        return false;
    const KeyringCalls* keyring = nullptr;
    try {
        keyring = &Keyring();
    } catch (const Error&) {
        return false;  // no libsecret: as without a keyring
    }
    GError* error = nullptr;
    // The attributes are pairs of name and value ended by a null pointer. The temporary from
    // toUtf8 lives until the call returns, so its pointer is good for that long.
    gchar* found = keyring->password_lookup_sync(KeyringSchema(), nullptr, &error, "set",
                                                 setName.toUtf8().constData(), nullptr);
    // An error from the keyring is dropped and counts as nothing found, so the caller goes on to
    // the set's other sources.
    if (error)
        g_error_free(error);
    if (!found)
        return false;
    // Copied first, because the text found must be given back with libsecret's own free function.
    // An empty password counts as none.
    password = QByteArray(found);
    keyring->password_free(found);
    return !password.isEmpty();
}

QByteArray FirstLine(const QByteArray& text)
{
    // Text without a line break is taken whole. Only the line ending goes: "abc " followed by
    // "\r\n" and a note gives "abc " with its space, since a space may belong to the password.
    qsizetype end = text.indexOf('\n');
    QByteArray line = end < 0 ? text : text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// On each false return, problem holds a message for the user; password is set only after the file
// was read.
bool FromFile(const QString& path, QByteArray& password, QString& problem)
{
    QByteArray text;
    QString reason;
    switch (ReadPrivateFile(path, 1 << 20, text, reason)) {
    case PrivateRead::CannotOpen:
        problem = QStringLiteral("Couldn't read the password file %1: %2").arg(ReadablePath(path), reason);
        return false;
    case PrivateRead::NotAFile:
        problem = QStringLiteral("The password file %1 is not a file").arg(ReadablePath(path));
        return false;
    case PrivateRead::OthersMayRead:
        problem = QStringLiteral("The password file %1 can be read by others: make it readable by its owner only (chmod 600)")
                      .arg(ReadablePath(path));
        return false;
    case PrivateRead::Read:
        break;
    }
    password = FirstLine(text);
    if (password.isEmpty()) {
        problem = QStringLiteral("The password file %1 holds no password").arg(ReadablePath(path));
        return false;
    }
    return true;
}

// The words are started directly, not through a shell, so pipes and variables in the command have
// no special meaning. As with FromFile, each failure fills problem.
bool FromCommand(const QString& command, QByteArray& password, QString& problem)
{
    const std::optional<QStringList> split = CommandWords(command);
    if (!split) {
        problem = QStringLiteral("The password command has a quote that is never closed");
        return false;
    }
    const QStringList& words = *split;
    if (words.isEmpty()) {
        problem = QStringLiteral("The password command is empty");
        return false;
    }
    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    // A command that tries to read input meets its end at once instead of waiting for someone to
    // type.
    process.setStandardInputFile(QProcess::nullDevice());
    // Keeps warnings on standard error out of the text whose first line becomes the password.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(CommandTimeoutMs)) {
        problem = QStringLiteral("The password command %1 could not be started").arg(words.first());
        return false;
    }
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        // Lets the killed process be collected, but for five seconds at most, so that it cannot
        // hold up the caller for long.
        process.waitForFinished(5000);
        problem = QStringLiteral("The password command %1 did not end within a minute").arg(words.first());
        return false;
    }
    // The exit status is tested too, because the exit code means something only after a normal
    // end. Whatever a failed command printed is not used.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem = QStringLiteral("The password command %1 failed (exit status %2)").arg(words.first()).arg(process.exitCode());
        return false;
    }
    password = FirstLine(process.readAllStandardOutput());
    if (password.isEmpty()) {
        problem = QStringLiteral("The password command %1 printed no password").arg(words.first());
        return false;
    }
    return true;
}

PasswordLookup AskArchivePassword(const SetData& set, const ArchivePasswordQuestion& ask, const ArchivePasswordCheck& opens)
{
    PasswordLookup lookup;
    // Empty for the first question. After a wrong answer it names what did not open, so the next
    // question can say so.
    QString wrongFor;
    for (int tries = 0; tries < ArchivePasswordTries; ++tries) {
        std::optional<PasswordAnswer> answer = ask(wrongFor);
        if (!answer || answer->Password.isEmpty()) {
            lookup.Problem = QStringLiteral("No password was given for the encrypted archives of %1").arg(set.Name);
            return lookup;
        }
        // The last wrong answer is the answer: the archive's reader then says the password is wrong,
        // in its own words and at its own place. It is never kept.
        const bool last = tries + 1 == ArchivePasswordTries;
        // Without a check the first answer is accepted as it is. With three tries, wrong answers
        // at tries 0 and 1 lead to another question, and the answer at try 2 is returned either
        // way.
        const bool opened = !opens || opens(answer->Password, &wrongFor);
        if (!opened && !last) {
            answer->Password.fill('\0');
            if (wrongFor.isEmpty())
                wrongFor = QStringLiteral("the backup");
            continue;
        }
        // Found means that there is an answer to use, not that it opened anything: a wrong last
        // answer is returned like this too.
        lookup.Found = true;
        lookup.Password = answer->Password;
        // lookup.Password keeps the password, because writing to a byte array that shares its data
        // detaches it first.
        answer->Password.fill('\0');
        // A password that failed the check is not stored. Failing to store a good one only leaves
        // a note, and the lookup still succeeds.
        if (opened && answer->Keep) {
            QString reason;
            lookup.Note = StoreArchivePassword(set.Name, lookup.Password, &reason)
                              ? QStringLiteral("The password is kept in the keyring under the name %1").arg(set.Name)
                              : QStringLiteral("Couldn't keep the password in the keyring: %1").arg(reason);
        }
        return lookup;
    }
    return lookup;
}

}  // namespace

// Asks the keyring, then the password file, then the command, then the user. Only the keyring
// passes on silently: once a file or command is named, its failure ends the search with its own
// message, so a broken setting is not hidden by a later source.
PasswordLookup FindArchivePassword(const SetData& set, const ArchivePasswordQuestion& ask, const ArchivePasswordCheck& opens)
{
    PasswordLookup lookup;
    if (FromKeyring(set.Name, lookup.Password)) {
        lookup.Found = true;
        return lookup;
    }
    if (!set.PasswordFile.isEmpty()) {
        lookup.Found = FromFile(set.PasswordFile, lookup.Password, lookup.Problem);
        return lookup;
    }
    if (!set.PasswordCommand.isEmpty()) {
        lookup.Found = FromCommand(set.PasswordCommand, lookup.Password, lookup.Problem);
        return lookup;
    }
    // An empty ask means nobody can be questioned, and the lookup then ends with the message
    // below.
    if (ask)
        return AskArchivePassword(set, ask, opens);
    lookup.Problem = QStringLiteral("No password for the encrypted archives of %1: none in the keyring, and the set names "
                                    "no password file and no password command")
                         .arg(set.Name);
    return lookup;
}

// reason must point to a string, since it is written without a test. It is set only when the
// result is false.
bool StoreArchivePassword(const QString& setName, const QByteArray& password, QString* reason)
{
    if (!SessionBusThere()) {
        *reason = QStringLiteral("no keyring is running");
        return false;
    }
    const KeyringCalls* keyring = nullptr;
    try {
        keyring = &Keyring();
    } catch (const Error& e) {
        *reason = e.Message();
        return false;
    }
    GError* error = nullptr;
    // The label is what a keyring program shows to the user. Lookups go by the "set" attribute, so
    // its wording can change without losing stored passwords.
    const QByteArray label = QStringLiteral("Ferrilo archive password for %1").arg(setName).toUtf8();
    const gboolean stored = keyring->password_store_sync(KeyringSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                         password.constData(), nullptr, &error, "set",
                                                         setName.toUtf8().constData(), nullptr);
    if (error) {
        *reason = QString::fromUtf8(error->message);
        // Freed only after its message has been copied into reason.
        g_error_free(error);
        return false;
    }
    // The call can report failure without an error object, and the caller still needs a reason to
    // show.
    if (!stored)
        *reason = QStringLiteral("the keyring did not take it");
    return stored;
}
