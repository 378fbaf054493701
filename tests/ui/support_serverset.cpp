/*
 * Writes a set of one file, runs a copy of the real program on it as a separate process, and reads
 * the set back from disk. The functions share nothing but the folder and the set's name, which
 * gives both the .ini file and the -set argument. The set must therefore be written before the
 * run.
 */
#include "support_serverset.h"

#include "sets/FRSetFileUnit.h"

#include <QFile>
#include <QProcess>

void WriteOneFileSet(const ProgramFolder& folder, const QString& name, const QString& target,
                     const std::function<void(SetData&)>& more)
{
    folder.MakeDataFile(QStringLiteral("data/a.txt"), 10);
    SetData set = SetData::NewSet();
    set.Name = name;
    set.TargetPath = target;
    set.Compress = 0;
    set.TargetType = 1;
    set.Timestamp = 0;
    set.FullTargetPath = 0;
    set.Items.Append({folder.Path(QStringLiteral("data")), 0});
    // Called last, so it can override every value above, Items included.
    if (more)
        more(set);
    WriteSetFile(folder.Path(name + QStringLiteral(".ini")), set);
}

SetData ReadSetBack(const ProgramFolder& folder, const QString& name)
{
    SetData set;
    ReadSetFile(folder.Path(name + QStringLiteral(".ini")), set);
    return set;
}

UnattendedRun RunUnattended(const ProgramFolder& folder, const QString& name)
{
    const QString program = folder.ProgramFile();
    if (!QFile::exists(program)) {
        QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program);
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("-set=") + name});
    UnattendedRun run;
    // If the program does not start or runs past two minutes, ExitCode stays -1 and Out empty;
    // destroying the QProcess kills one still running.
    if (!process.waitForFinished(120000))
        return run;
    run.ExitCode = process.exitCode();
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}
