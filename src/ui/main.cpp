// Entry routine of Ferrilo: the application object, the main window and the event loop. Started with
// -set= arguments it runs those sets unattended and its exit status tells whether they succeeded.
#include "notify/FailureNotice.h"
#include "platform/PathBytes.h"
#include "ui/FRMainUnit.h"
#include "ui/ImageList1.h"
#include "ui/MessageDisplay.h"
#include "ui/PruneCommand.h"
#include "ui/SetArguments.h"

#include <QApplication>
#include <QProcess>
#include <optional>

namespace {

// With no display at all (cron, a service, ssh) the window lives on Qt's offscreen platform.
void UseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QtMessageHandler QtDefaultMessages = nullptr;

// Unattended, only Qt's critical and fatal messages reach standard error: its notes about the
// offscreen platform or a missing runtime folder would fill a scheduler's mail on every run.
void QtSeriousMessagesOnly(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        QtDefaultMessages(type, context, text);
}

// The arguments with their exact bytes: a -to= folder or set name that is not UTF-8 still names
// what it named in the shell.
QStringList CommandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(PathFromBytes(QByteArrayView(argv[i])));
    return arguments;
}

// "-notice=ID -select=NAME": waits for a click on the failure notice ID (a day at most) and then
// opens the window on the set NAME. Started by an unattended run that sent the notice.
std::optional<int> WatchNoticeArgument(int argc, char* argv[], const QStringList& arguments)
{
    const std::optional<uint> notice = NoticeToWatch(arguments);
    if (!notice)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    constexpr int DayMs = 24 * 3600 * 1000;
    if (WaitForNoticeClick(*notice, DayMs))
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {arguments[2]});
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const QStringList arguments = CommandLine(argc, argv);
    if (const auto watched = WatchNoticeArgument(argc, argv, arguments))
        return *watched;
    if (const auto pruned = RunPruneArgument(argc, argv, arguments))
        return *pruned;
    const bool unattended = !SetCommands(arguments).isEmpty();
    if (unattended) {
        QtDefaultMessages = qInstallMessageHandler(QtSeriousMessagesOnly);
        SendMessagesToStderr();
    }
    UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrilo"));
    QApplication::setWindowIcon(ProgramIcon());

    bool failed = false;
    const bool ran = RunShowingErrors([&failed, &arguments] {
        TMainForm mainForm(QCoreApplication::applicationFilePath(), arguments);
        mainForm.show();
        QApplication::exec();
        failed = mainForm.UnattendedFailed();
    });
    return unattended && (failed || !ran) ? 1 : 0;
}
