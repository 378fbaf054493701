/*
 * Runs the control connection of an FTP session: Connect builds a Session, takes it through
 * greeting, TLS and login, and operations such as Size or Rename then reach it through Live, which
 * throws when no login stands. A command goes out through Send and its answer comes back through
 * TryRead, which assembles lines into one reply. Fail reports a refusal and leaves the connection
 * open. Break aborts the socket first, because after a timeout or a malformed reply later answers
 * could no longer be matched to their commands.
 */
#include "ftp/FtpClient.h"

#include "ftp/FtpSession.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

// A reply longer than this is not an FTP server talking; it is cut off rather than buffered.
static constexpr qint64 MaxReplyBytes = 1024 * 1024;

static QString HostAndPort(const QString& host, quint16 port)
{
    // An IPv6 address holds colons of its own, so "::1" with port 21 becomes "[::1]:21".
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QString FtpWirePath(const QString& path)
{
    QString wire = path;
    wire.replace(PathSeparator, u'/');
    return wire;
}

static FtpError MaskedError(QString text, const QString& password)
{
    // Qt matches an empty search text at every position, which would scatter the mask through the
    // whole message.
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("********"));
    return FtpError(text);
}

FtpClient::Session::Session(FtpClient& owner)
    : Owner(owner), Where(HostAndPort(owner.Host, owner.Port))
{
}

QDeadlineTimer FtpClient::Session::Deadline() const
{
    // Each call starts a fresh time span. Negative settings become 0, since Qt takes -1 as no
    // limit at all.
    return QDeadlineTimer(qMax(0, Owner.TimeoutMs));
}

void FtpClient::Session::Fail(const QString& text) const
{
    throw MaskedError(text, Owner.Password);
}

void FtpClient::Session::Break(const QString& text)
{
    Control.abort();
    LoggedIn = false;
    Fail(text);
}

void FtpClient::Session::Send(const QString& command, const QString& argument)
{
    const QByteArray bytes = PathBytes(argument);
    // A line break inside the argument would end the command early and make the server read the
    // rest as another one. Nothing has been sent yet, so Fail is enough and the session stays
    // usable.
    if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
        Fail(QStringLiteral("The name '%1' cannot be sent to FTP server %2: it holds a line break")
                 .arg(ReadablePath(argument), Where));
    if (Control.state() != QAbstractSocket::ConnectedState)
        Break(QStringLiteral("FTP server %1 closed the connection").arg(Where));
    QByteArray line = command.toLatin1();
    if (!argument.isEmpty())
        line += ' ' + bytes;
    Control.write(line + "\r\n");
    const QDeadlineTimer deadline = Deadline();
    // With TLS, bytes leave the plain buffer once encrypted but may still wait in the encrypted
    // one, so both must drain. One deadline covers all rounds.
    while (Control.bytesToWrite() > 0 || Control.encryptedBytesToWrite() > 0) {
        if (!Control.waitForBytesWritten(int(deadline.remainingTime()))) {
            if (Control.state() != QAbstractSocket::ConnectedState)
                Break(QStringLiteral("FTP server %1 closed the connection").arg(Where));
            Break(QStringLiteral("Couldn't send %1 to FTP server %2 within %3 ms")
                      .arg(command, Where).arg(Owner.TimeoutMs));
        }
    }
}

// Returns nothing only when the deadline passes; other troubles throw through Break. Lines of a
// half-read reply are lost with the local parser, so Read, Abort and Quit each give up the
// connection when nothing comes back.
std::optional<FtpReply> FtpClient::Session::TryRead(QDeadlineTimer deadline)
{
    FtpReplyParser parser;
    qint64 received = 0;
    for (;;) {
        // Buffered lines are used up before the socket state or the deadline is looked at, so a
        // last reply still gets through after the server has closed.
        while (!Control.canReadLine()) {
            // Counts lines already taken plus bytes still buffered, so one endless line and an
            // endless run of short ones both meet the limit: 600 KiB taken and 500 KiB waiting
            // make 1100 KiB, above 1024.
            if (Control.bytesAvailable() + received > MaxReplyBytes)
                Break(QStringLiteral("FTP server %1 sent a reply of more than %2 bytes")
                          .arg(Where).arg(MaxReplyBytes));
            if (Control.state() != QAbstractSocket::ConnectedState)
                Break(QStringLiteral("FTP server %1 closed the connection").arg(Where));
            if (deadline.hasExpired())
                return std::nullopt;
            Control.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        QByteArray raw = Control.readLine(MaxReplyBytes);
        received += raw.size();
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        // Replies may name files, whose bytes need not be UTF-8.
        const QString line = PathFromBytes(raw);
        const FtpReplyParser::State state = parser.Add(line);
        if (state == FtpReplyParser::State::Invalid)
            Break(QStringLiteral("FTP server %1 sent something that is not a reply: %2")
                      .arg(Where, ReadablePath(line.left(80))));
        if (state == FtpReplyParser::State::Complete) {
            FtpReply reply = parser.Take();
            // A server may answer any command with 421 as it shuts down, so it is handled here
            // once for all callers.
            if (reply.Code == 421)
                Break(QStringLiteral("FTP server %1 closed the connection: %2").arg(Where, reply.Text()));
            return reply;
        }
    }
}

FtpReply FtpClient::Session::Read(QDeadlineTimer deadline)
{
    std::optional<FtpReply> reply = TryRead(deadline);
    // A late answer would be taken for the reply to the next command, so a timeout ends the
    // connection.
    if (!reply)
        Break(QStringLiteral("FTP server %1 did not answer within %2 ms").arg(Where).arg(Owner.TimeoutMs));
    return *reply;
}

FtpReply FtpClient::Session::Command(const QString& command, const QString& argument)
{
    Send(command, argument);
    // The reply gets a deadline of its own, so one command can take up to about twice TimeoutMs.
    return Read(Deadline());
}

void FtpClient::Session::Abort()
{
    Send(QStringLiteral("ABOR"));
    const QDeadlineTimer deadline = Deadline();
    // All replies share one deadline. With 426 followed by 226, the first is passed over as the
    // transfer's and the second ends the loop; a 502 ends it at once.
    for (;;) {
        const std::optional<FtpReply> reply = TryRead(deadline);
        if (!reply)
            Break(QStringLiteral("FTP server %1 did not answer ABOR within %2 ms")
                      .arg(Where).arg(Owner.TimeoutMs));
        // 225 and 226 are ABOR's own answers, 5xx refuses it; 1xx, 2xx and 4xx before them belong
        // to the command that was aborted.
        if (reply->Code == 225 || reply->Code == 226 || reply->Kind() == 5)
            return;
    }
}

const QStringList& FtpClient::Session::FeatureLines()
{
    // Asked once per session and kept. A refusal stores an empty list, so the server is not asked
    // again.
    if (!Features) {
        const FtpReply reply = Command(QStringLiteral("FEAT"));
        QStringList lines;
        // "211-Features:", one feature a line (each after a blank), "211 End".
        if (reply.Code == 211 && reply.Lines.size() > 2) {
            for (qsizetype i = 1; i + 1 < reply.Lines.size(); ++i)
                lines << reply.Lines[i].trimmed();
        }
        Features = lines;
    }
    return *Features;
}

FtpClient::FtpClient() = default;

FtpClient::~FtpClient()
{
    Disconnect();
}

void FtpClient::Connect()
{
    Disconnect();
    auto fresh = std::make_unique<Session>(*this);
    fresh->Control.connectToHost(Host, Port);
    if (!fresh->Control.waitForConnected(qMax(0, TimeoutMs))) {
        const QString why = fresh->Control.state() == QAbstractSocket::UnconnectedState
                                ? fresh->Control.errorString()
                                : QStringLiteral("no connection within %1 ms").arg(TimeoutMs);
        fresh->Fail(QStringLiteral("Couldn't connect to FTP server %1: %2").arg(fresh->Where, why));
    }
    session = std::move(fresh);
    Session& s = *session;
    try {
        // One deadline covers all greetings, so repeated 120 replies cannot stretch the wait.
        const QDeadlineTimer deadline = s.Deadline();
        FtpReply reply = s.Read(deadline);
        while (reply.Code == 120)  // "ready in a few minutes": the greeting follows
            reply = s.Read(deadline);
        if (reply.Code != 220)
            s.Fail(QStringLiteral("FTP server %1 refused the connection: %2").arg(s.Where, reply.Text()));
        // TLS has to come before USER, or the user name and password would travel in clear.
        if (UseTls)
            s.SecureControl();
        reply = s.Command(QStringLiteral("USER"), User);
        // A server that accepts USER alone with a 2xx reply is never sent the password.
        if (reply.Kind() == 3)
            reply = s.Command(QStringLiteral("PASS"), Password);
        if (reply.Kind() != 2)
            s.Fail(QStringLiteral("FTP server %1 refused the login of user '%2': %3")
                       .arg(s.Where, User, reply.Text()));
        if (UseTls) {
            // Data connections in clear are never used: a server that will not protect them fails.
            reply = s.Command(QStringLiteral("PBSZ"), QStringLiteral("0"));
            // PROT is valid only after PBSZ. If PBSZ is refused, its reply stays in place and the
            // check below reports it.
            if (reply.Kind() == 2)
                reply = s.Command(QStringLiteral("PROT"), QStringLiteral("P"));
            if (reply.Kind() != 2)
                s.Fail(QStringLiteral("FTP server %1 refused to protect data connections: %2")
                           .arg(s.Where, reply.Text()));
            s.Tls = true;
        }
        reply = s.Command(QStringLiteral("TYPE"), QStringLiteral("I"));
        if (reply.Kind() != 2)
            s.Fail(QStringLiteral("FTP server %1 refused binary transfers: %2").arg(s.Where, reply.Text()));
        // The system type only informs; a server that does not know SYST serves just as well.
        s.Command(QStringLiteral("SYST"));
        // Set last, so Connected and Live accept the session only after the whole login.
        s.LoggedIn = true;
    } catch (const FtpError&) {
        // Break may already have aborted the socket; Disconnect copes with that and frees the
        // half-built session, so a failed Connect leaves none behind.
        Disconnect();
        throw;
    }
}

bool FtpClient::Connected() const
{
    return session && session->LoggedIn && session->Control.state() == QAbstractSocket::ConnectedState;
}

FtpClient::Session& FtpClient::Live() const
{
    if (!Connected())
        throw MaskedError(QStringLiteral("Not connected to FTP server %1").arg(HostAndPort(Host, Port)),
                          Password);
    return *session;
}

// The path of a 257 reply: the text between its first quote and the closing one, where a doubled
// quote stands for one.
static std::optional<QString> QuotedPath(const QString& text)
{
    // The text 257 "/a ""b""" gives /a "b": each doubled quote adds one, and the single one after
    // them ends the path.
    const qsizetype open = text.indexOf(u'"');
    if (open < 0)
        return std::nullopt;
    QString path;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] != u'"') {
            path += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'"') {
            path += u'"';
            ++i;
        } else {
            return path;
        }
    }
    return std::nullopt;
}

QString FtpClient::CurrentDir()
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("PWD"));
    const std::optional<QString> path = reply.Code == 257 ? QuotedPath(reply.Lines.first()) : std::nullopt;
    if (!path)
        s.Fail(QStringLiteral("FTP server %1 did not name its current folder: %2").arg(s.Where, reply.Text()));
    return *path;
}

void FtpClient::ChangeDir(const QString& path)
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("CWD"), FtpWirePath(path));
    if (reply.Kind() != 2)
        s.Fail(QStringLiteral("Couldn't change to folder '%1' on FTP server %2: %3")
                   .arg(ReadablePath(FtpWirePath(path)), s.Where, reply.Text()));
}

void FtpClient::MakeDir(const QString& name)
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("MKD"), FtpWirePath(name));
    if (reply.Kind() != 2)
        s.Fail(QStringLiteral("Couldn't make folder '%1' on FTP server %2: %3")
                   .arg(ReadablePath(FtpWirePath(name)), s.Where, reply.Text()));
}

qint64 FtpClient::Size(const QString& name)
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("SIZE"), name);
    bool number = false;
    // Skips the code and the character after it: "213 1048576" gives 1048576. Other codes leave
    // number false, so they fail the check below.
    const qint64 size = reply.Code == 213 ? reply.Lines.first().mid(4).trimmed().toLongLong(&number) : -1;
    if (!number || size < 0)
        s.Fail(QStringLiteral("Couldn't read the size of '%1' on FTP server %2: %3")
                   .arg(ReadablePath(name), s.Where, reply.Text()));
    return size;
}

void FtpClient::Rename(const QString& from, const QString& to)
{
    Session& s = Live();
    FtpReply reply = s.Command(QStringLiteral("RNFR"), from);
    // RNTO is valid only right after an accepted RNFR; when RNFR is refused, its reply stays in
    // place and is the one reported.
    if (reply.Kind() == 3)
        reply = s.Command(QStringLiteral("RNTO"), to);
    if (reply.Kind() != 2)
        s.Fail(QStringLiteral("Couldn't rename '%1' to '%2' on FTP server %3: %4")
                   .arg(ReadablePath(from), ReadablePath(to), s.Where, reply.Text()));
}

void FtpClient::Delete(const QString& name)
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("DELE"), name);
    if (reply.Kind() != 2)
        s.Fail(QStringLiteral("Couldn't delete '%1' on FTP server %2: %3")
                   .arg(ReadablePath(name), s.Where, reply.Text()));
}

void FtpClient::RemoveDir(const QString& name)
{
    Session& s = Live();
    const FtpReply reply = s.Command(QStringLiteral("RMD"), FtpWirePath(name));
    if (reply.Kind() != 2)
        s.Fail(QStringLiteral("Couldn't remove folder '%1' on FTP server %2: %3")
                   .arg(ReadablePath(FtpWirePath(name)), s.Where, reply.Text()));
}

void FtpClient::Quit()
{
    // With no live login there is nobody to say QUIT to; what is left of a session is freed and no
    // error is raised.
    if (!Connected()) {
        Disconnect();
        return;
    }
    Session& s = *session;
    QString failure;
    // Errors are held in failure until the socket is closed, so a refused or unanswered QUIT still
    // ends the connection.
    try {
        s.Send(QStringLiteral("QUIT"));
        const std::optional<FtpReply> reply = s.TryRead(s.Deadline());
        if (!reply)
            failure = QStringLiteral("FTP server %1 did not answer QUIT within %2 ms").arg(s.Where).arg(TimeoutMs);
        else if (reply->Kind() != 2)
            failure = QStringLiteral("FTP server %1 refused QUIT: %2").arg(s.Where, reply->Text());
    } catch (const FtpError& error) {
        failure = error.Message();
    }
    s.Control.disconnectFromHost();
    if (s.Control.state() != QAbstractSocket::UnconnectedState)
        s.Control.waitForDisconnected(qMax(0, TimeoutMs));
    Disconnect();
    if (!failure.isEmpty())
        throw MaskedError(failure, Password);
}

void FtpClient::Disconnect()
{
    if (!session)
        return;
    session->Control.abort();
    session.reset();
}
