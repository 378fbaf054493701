// Entry routine of Ferrilo: the application object, the main window and the event loop. Started with
// -set= arguments it runs those sets unattended and its exit status tells whether they succeeded.
#include "ui/FRMainUnit.h"
#include "ui/ImageList1.h"
#include "ui/MessageDisplay.h"
#include "ui/SetArguments.h"

#include <QApplication>

namespace {

// With no display at all (cron, a service, ssh) the window lives on Qt's offscreen platform.
void UseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

int main(int argc, char* argv[])
{
    UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrilo"));
    QApplication::setWindowIcon(ProgramIcon());

    const bool unattended = !SetArgumentNames(QApplication::arguments()).isEmpty();
    if (unattended)
        SendMessagesToStderr();

    bool failed = false;
    const bool ran = RunShowingErrors([&failed] {
        TMainForm mainForm;
        mainForm.show();
        QApplication::exec();
        failed = mainForm.UnattendedFailed();
    });
    return unattended && (failed || !ran) ? 1 : 0;
}
