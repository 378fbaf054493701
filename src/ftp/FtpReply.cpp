/*
 * Builds a server's reply from lines fed one at a time: Add tells whether more lines are due, and
 * Take hands over the finished reply. Take must come before the next reply's first line, which
 * would otherwise be appended to the old one.
 */
#include "ftp/FtpReply.h"

QString FtpReply::Text() const
{
    return Lines.join(u" / ");
}

static bool IsDigit(QChar c, char from, char to)
{
    return c >= QChar(from) && c <= QChar(to);
}

static bool IsCode(const QString& line)
{
    return line.size() >= 3 && IsDigit(line[0], '1', '5') && IsDigit(line[1], '0', '9')
           && IsDigit(line[2], '0', '9');
}

FtpReplyParser::State FtpReplyParser::Add(const QString& line)
{
    if (reply.Lines.isEmpty()) {
        if (!IsCode(line) || (line.size() > 3 && line[3] != u' ' && line[3] != u'-'))
            return State::Invalid;
        reply.Code = line.left(3).toInt();
        reply.Lines.append(line);
        return line.size() > 3 && line[3] == u'-' ? State::More : State::Complete;
    }
    reply.Lines.append(line);
    // The last line repeats the code and a blank; a bare code is taken as such a line too.
    const bool last = line.startsWith(reply.Lines.first().left(3))
                      && (line.size() == 3 || line[3] == u' ');
    return last ? State::Complete : State::More;
}

FtpReply FtpReplyParser::Take()
{
    FtpReply done = std::move(reply);
    // Add knows a first line by Lines being empty, which a moved-from list doesn't promise.
    reply = FtpReply();
    return done;
}
