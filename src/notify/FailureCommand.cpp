/*
 * Starts a user's command on its own, telling it through environment variables which set failed
 * and how.
 */
#include "notify/FailureCommand.h"

#include "platform/CommandWords.h"

#include <QProcess>

bool StartFailureCommand(const QString& command, const QString& setName, const QString& outcome,
                         const QString& failure)
{
    // An unreadable command and an empty one both end as no words, so first() below has a word to
    // take.
    const QStringList words = CommandWords(command).value_or(QStringList());
    if (words.isEmpty())
        return false;
    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    // The environment set on a process replaces the inherited one, so it begins as a copy;
    // otherwise the command would lose PATH and HOME.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERRILO_SET"), setName);
    environment.insert(QStringLiteral("FERRILO_OUTCOME"), outcome);
    environment.insert(QStringLiteral("FERRILO_FAILURE"), failure);
    process.setProcessEnvironment(environment);
    // Nothing of it reaches a scheduler's mail or keeps the run's output open.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
