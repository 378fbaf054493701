// Connecting as OpenSSH's ssh does: the host key checked against known_hosts or a pin before any
// credential leaves this computer, then the agent, the key files, and a password or passphrase
// only when the caller can ask for one.
#include "sftp/SftpSession.h"

#include "platform/PathBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <libssh/libssh.h>
#include <memory>

namespace {

// Lets a unique_ptr own a libssh key, so that it is freed on every early return and when an
// exception leaves the function.
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// The SHA-256 fingerprint of key in the form ssh-keygen prints.
QString Fingerprint(ssh_key key)
{
    unsigned char* hash = nullptr;
    size_t length = 0;
    // A failure gives an empty text, which never equals a pin that is set. The hash and the text
    // below are allocated by libssh and go back through its own free functions.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return QString();
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    QString fingerprint = QString::fromLatin1(text);
    ssh_string_free_char(text);
    // PinText cuts the same padding from a pin, because CheckHostKey compares the two texts
    // exactly, letter case included.
    while (fingerprint.endsWith(u'='))
        fingerprint.chop(1);
    return fingerprint;
}

// A pinned fingerprint as users paste it: blanks around it and base64 padding do not count.
QString PinText(QString pin)
{
    pin = pin.trimmed();
    while (pin.endsWith(u'='))
        pin.chop(1);
    return pin;
}

// Wipes a secret's bytes once they have been handed to libssh.
void Wipe(QByteArray& bytes)
{
    // The fill must come before clear, which gives up the buffer as it stands. It reaches the
    // secret only while this array is the sole owner: a shared array detaches first and the other
    // copy keeps its bytes.
    bytes.fill('\0');
    bytes.clear();
}

}  // namespace

// Defined here because the header only declares Session, and a unique_ptr to it needs the full
// type.
SftpClient::SftpClient() = default;

SftpClient::~SftpClient()
{
    Disconnect();
}

// The key a known_hosts file holds for host (hashed names too), as "type fingerprint"; the one of
// type first, else any; empty when the file holds none.
static QString KnownKey(const QString& file, const QString& host, const QString& type)
{
    QFile known(file);
    // A file that cannot be opened counts as holding no key, so the caller can go on to the
    // system-wide file.
    if (!known.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray name = host.toUtf8();
    QString any;
    while (!known.atEnd()) {
        const QByteArray line = known.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ssh_knownhosts_entry* entry = nullptr;
        // A line for another host or one that does not parse is skipped and does not end the
        // search.
        if (ssh_known_hosts_parse_line(name.constData(), line.constData(), &entry) != SSH_OK || !entry)
            continue;
        QString found;
        if (entry->publickey)
            found = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(entry->publickey))) + u' '
                    + Fingerprint(entry->publickey);
        ssh_knownhosts_entry_free(entry);
        // The blank makes the whole type match, not just its beginning. When type is "ssh-ed25519"
        // and an "ssh-rsa" line comes first, that line is kept in any and returned only if no
        // ed25519 line follows.
        if (found.startsWith(type + u' '))
            return found;
        if (any.isEmpty())
            any = found;
    }
    return any;
}

// Returns only when the key is accepted and throws otherwise; Connect relies on this to keep LogIn
// from running. The order of the tests matters: a conflict with known_hosts refuses even a key
// that matches the pin, a pin then decides alone, and the question comes last.
static void CheckHostKey(SftpClient& client, SftpClient::Session& s)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s.Ssh, &raw) != SSH_OK)
        s.Break(QStringLiteral("SSH server %1 showed no host key").arg(s.Where));
    const Key key(raw);
    const SftpHostKey shown{s.Where, QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get()))),
                            Fingerprint(key.get())};
    const QString pin = PinText(client.PinnedHostKey);
    s.HostKey = shown;

    // Ends in a throw, so the code after a call to it is never reached with a refused key.
    auto refuse = [&](const QString& text, bool changed, const QString& known) {
        s.Drop();
        throw SftpHostKeyRefused(text, shown, changed, known);
    };

    const ssh_known_hosts_e state = ssh_session_is_known_server(s.Ssh);
    // OTHER means the host is listed, but with a key of another type. It is refused like a changed
    // key, since otherwise a server could get past the listed key by showing a different type.
    if (state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER) {
        // known_hosts names hosts on other ports as "[host]:port".
        const QString name = client.Port == 22 ? client.Host : QStringLiteral("[%1]:%2").arg(client.Host).arg(client.Port);
        const QString folder = client.SshFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : client.SshFolder;
        // The refusal is already decided here; the lookups only find the old key to name in the
        // error. When both files give nothing, the text says "another key" and KnownFingerprint
        // stays empty.
        QString known = KnownKey(folder + QStringLiteral("/known_hosts"), name, shown.Type);
        if (known.isEmpty())
            known = KnownKey(QStringLiteral("/etc/ssh/ssh_known_hosts"), name, shown.Type);
        refuse(QStringLiteral("The host key of SSH server %1 has changed: known_hosts holds %2, the server "
                              "showed %3 %4. Someone may be listening in; if the server's key was really "
                              "replaced, remove its old entry from known_hosts")
                   .arg(s.Where, known.isEmpty() ? QStringLiteral("another key") : known, shown.Type,
                        shown.Fingerprint),
               true, known);
    }
    // A pin made only of blanks is empty after PinText and counts as none. With a pin set, a host
    // missing from known_hosts passes on a match, and a mismatch is refused without asking.
    if (!pin.isEmpty()) {
        if (pin != shown.Fingerprint)
            refuse(QStringLiteral("The host key of SSH server %1 is not the pinned one: pinned %2, the server "
                                  "showed %3 %4")
                       .arg(s.Where, pin, shown.Type, shown.Fingerprint),
                   true, pin);
        return;
    }
    // Any other state, a failed lookup included, goes on to the question and does not pass by
    // itself.
    if (state == SSH_KNOWN_HOSTS_OK)
        return;
    if (client.TrustQuestion && client.TrustQuestion(shown)) {
        // Kept in the client, so a later Connect on the same object accepts this key through the
        // pin and does not ask again.
        client.PinnedHostKey = shown.Fingerprint;
        return;
    }
    refuse(QStringLiteral("The host key of SSH server %1 is not known: %2 %3. Check it with the server's "
                          "owner and pin this fingerprint to accept it")
               .arg(s.Where, shown.Type, shown.Fingerprint),
           false, QString());
}

// Asks the caller for a secret; nothing when it gives none.
static std::optional<QByteArray> AskSecret(SftpClient& client, const QString& prompt)
{
    // An empty answer is still an answer and is returned as empty bytes; only a missing question
    // or a declined one gives nothing.
    if (!client.SecretQuestion)
        return std::nullopt;
    std::optional<QString> answer = client.SecretQuestion(prompt);
    if (!answer)
        return std::nullopt;
    // From here the returned bytes are the copy that matters, and the caller has to pass them to
    // Wipe after use.
    QByteArray bytes = answer->toUtf8();
    answer->fill(u'\0');
    return bytes;
}

// Tries one way after another and returns at the first success. Each way that fails adds a phrase
// to tried, which becomes the text of SftpLoginRefused at the end. The user parameter serves only
// messages and prompts, because the libssh calls get a null name and use the one set on the
// session.
static void LogIn(SftpClient& client, SftpClient::Session& s, const QString& user)
{
    QStringList tried;
    // This request has to come first: the server's reply to it carries the methods that
    // ssh_userauth_list reports. A server that needs no credential already lets the user in here.
    if (ssh_userauth_none(s.Ssh, nullptr) == SSH_AUTH_SUCCESS)
        return;
    const int methods = ssh_userauth_list(s.Ssh, nullptr);
    const bool byKey = (methods & SSH_AUTH_METHOD_PUBLICKEY) != 0;

    // Tells a lost connection from a refusal. After a plain refusal it does nothing, and the next
    // way is tried.
    auto failed = [&](int rc) {
        if (rc == SSH_AUTH_ERROR && ssh_is_connected(s.Ssh) == 0)
            s.Break(QStringLiteral("SSH server %1 closed the connection while user '%2' logged in: %3")
                        .arg(s.Where, user, QString::fromUtf8(ssh_get_error(s.Ssh))));
    };

    const QString agent = client.UseAgent ? (client.AgentSocket.isEmpty() ? qEnvironmentVariable("SSH_AUTH_SOCK")
                                                                           : client.AgentSocket)
                                          : QString();
    // The agent text only decides whether to try and what to report; libssh finds the socket
    // itself, through the option Connect set or the environment.
    if (byKey && !agent.isEmpty()) {
        const int rc = ssh_userauth_agent(s.Ssh, nullptr);
        if (rc == SSH_AUTH_SUCCESS)
            return;
        failed(rc);
        tried << (rc == SSH_AUTH_ERROR ? QStringLiteral("the agent at %1 (not reachable)").arg(agent)
                                       : QStringLiteral("the keys of the agent at %1").arg(agent));
    } else if (byKey && client.UseAgent) {
        tried << QStringLiteral("no agent (SSH_AUTH_SOCK is not set)");
    }

    QStringList keyFiles;
    const QString folder = client.SshFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : client.SshFolder;
    // A chosen KeyFile is listed even if it does not exist, so that the loop reports it as not
    // found. Default keys are listed only when present, which keeps their absence out of the error
    // text.
    if (!client.KeyFile.isEmpty())
        keyFiles << client.KeyFile;
    else
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            if (QFileInfo::exists(folder + u'/' + QLatin1String(name)))
                keyFiles << folder + u'/' + QLatin1String(name);
    for (const QString& path : keyFiles) {
        if (!byKey)
            break;
        const QByteArray file = PathBytes(path);
        if (!QFileInfo::exists(path)) {
            tried << QStringLiteral("key file %1 (not found)").arg(path);
            continue;
        }
        // The public half, where it lies beside the key, tells whether the server would take the
        // key before a passphrase is asked for.
        ssh_key rawPublic = nullptr;
        // Without a readable ".pub" file this probe is skipped and the private key is tried
        // directly.
        if (ssh_pki_import_pubkey_file((file + ".pub").constData(), &rawPublic) == SSH_OK) {
            const Key publicKey(rawPublic);
            const int rc = ssh_userauth_try_publickey(s.Ssh, nullptr, publicKey.get());
            if (rc != SSH_AUTH_SUCCESS) {
                failed(rc);
                tried << QStringLiteral("key file %1 (refused)").arg(path);
                continue;
            }
        }
        ssh_key rawPrivate = nullptr;
        // The first attempt passes no passphrase, so an unprotected key never causes a prompt. Any
        // failure leads to the question, also that of a file which cannot be read.
        if (ssh_pki_import_privkey_file(file.constData(), nullptr, nullptr, nullptr, &rawPrivate) != SSH_OK) {
            std::optional<QByteArray> passphrase =
                AskSecret(client, QStringLiteral("Passphrase for key file %1").arg(path));
            if (!passphrase) {
                tried << QStringLiteral("key file %1 (unreadable or protected by a passphrase)").arg(path);
                continue;
            }
            const int rc = ssh_pki_import_privkey_file(file.constData(), passphrase->constData(), nullptr, nullptr,
                                                       &rawPrivate);
            // Wiped before rc is looked at, so that the path for a wrong passphrase is covered
            // too.
            Wipe(*passphrase);
            if (rc != SSH_OK) {
                tried << QStringLiteral("key file %1 (wrong passphrase)").arg(path);
                continue;
            }
        }
        const Key privateKey(rawPrivate);
        const int rc = ssh_userauth_publickey(s.Ssh, nullptr, privateKey.get());
        if (rc == SSH_AUTH_SUCCESS)
            return;
        failed(rc);
        tried << QStringLiteral("key file %1 (refused)").arg(path);
    }
    // The list can be empty only when the default keys were looked for, so folder is the right
    // place to name.
    if (byKey && keyFiles.isEmpty())
        tried << QStringLiteral("no key file in %1").arg(folder);

    // Comes last, so nobody is asked for a password while a key would do. It is asked for once per
    // login; a refused one ends in the error below.
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        std::optional<QByteArray> password =
            AskSecret(client, QStringLiteral("Password for %1@%2").arg(user, client.Host));
        if (password) {
            const int rc = ssh_userauth_password(s.Ssh, nullptr, password->constData());
            Wipe(*password);
            if (rc == SSH_AUTH_SUCCESS)
                return;
            failed(rc);
            tried << QStringLiteral("a password (refused)");
        } else {
            tried << QStringLiteral("no password (none can be asked for here)");
        }
    }
    // Here tried is empty only when the server offers neither public keys nor passwords.
    s.Drop();
    throw SftpLoginRefused(QStringLiteral("SSH server %1 refused the login of user '%2'; tried %3")
                               .arg(s.Where, user, tried.isEmpty() ? QStringLiteral("nothing it offers")
                                                                   : tried.join(QStringLiteral(", "))));
}

// Builds the session in a local and moves it into the member only after the host key, the login
// and the subsystem have succeeded. An exception on the way therefore leaves the client
// unconnected; the previous connection is gone by then, as it is closed first.
void SftpClient::Connect()
{
    Disconnect();
    auto fresh = std::make_unique<Session>(*this);
    Session& s = *fresh;
    s.Ssh = ssh_new();
    if (!s.Ssh)
        s.Fail(QStringLiteral("Couldn't start an SSH session"));
    const QString folder = SshFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : SshFolder;
    const QByteArray host = Host.toUtf8();
    const QByteArray user = User.toUtf8();
    const QByteArray knownHosts = PathBytes(folder + QStringLiteral("/known_hosts"));
    const QByteArray sshFolder = PathBytes(folder);
    const unsigned int port = Port;
    // libssh takes the timeout in two parts: 1500 ms becomes 1 second and 500000 microseconds. A
    // negative TimeoutMs counts as 0.
    const long seconds = qMax(0, TimeoutMs) / 1000;
    const long microseconds = (qMax(0, TimeoutMs) % 1000) * 1000;
    // Has to be set before ssh_connect, which would otherwise read the configuration files itself.
    const bool no = false;
    // ~/.ssh/config is not read: the set says where to connect, and nothing else changes it.
    ssh_options_set(s.Ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s.Ssh, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s.Ssh, SSH_OPTIONS_PORT, &port);
    if (!User.isEmpty())
        ssh_options_set(s.Ssh, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(s.Ssh, SSH_OPTIONS_SSH_DIR, sshFolder.constData());
    ssh_options_set(s.Ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(s.Ssh, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(s.Ssh, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
    if (UseAgent && !AgentSocket.isEmpty()) {
        const QByteArray agent = PathBytes(AgentSocket);
        ssh_options_set(s.Ssh, SSH_OPTIONS_IDENTITY_AGENT, agent.constData());
    }
    if (ssh_connect(s.Ssh) != SSH_OK)
        s.Fail(QStringLiteral("Couldn't connect to SSH server %1: %2").arg(s.Where, QString::fromUtf8(ssh_get_error(s.Ssh))));
    // Read back from libssh because it picks the local user's name when User is empty, and prompts
    // and errors should show the name really used.
    char* loginName = nullptr;
    ssh_options_get(s.Ssh, SSH_OPTIONS_USER, &loginName);
    const QString login = loginName ? QString::fromUtf8(loginName) : User;
    ssh_string_free_char(loginName);

    CheckHostKey(*this, s);
    LogIn(*this, s, login);
    s.StartSubsystem();
    session = std::move(fresh);
}

bool SftpClient::Connected() const
{
    // A session object can outlast its connection, so its Open flag counts as well.
    return session && session->Open;
}

SftpClient::Session& SftpClient::Live() const
{
    // The reference is good only until the next Disconnect or Connect, both of which destroy the
    // session.
    if (!Connected())
        throw SftpError(QStringLiteral("Not connected to SSH server %1:%2").arg(Host).arg(Port));
    return *session;
}

std::optional<SftpHostKey> SftpClient::ServerKey() const
{
    if (!Connected())
        return std::nullopt;
    return session->HostKey;
}

bool SftpClient::Offers(const QString& extension) const
{
    // Without a connection the answer is false, where Live would throw.
    return Connected() && session->Extensions.contains(extension.toLatin1());
}

void SftpClient::Disconnect()
{
    // The spare lives on the server, so it has to be dropped before reset ends the session. With
    // no session nothing happens, which lets Connect and the destructor call this in any state.
    if (session)
        session->DropSpare(true, 1000);
    session.reset();
}
