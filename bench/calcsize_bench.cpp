// Calculate Size has no command line, so this program stands in for the user's click: it opens the
// main window offscreen, runs the engine in job mode 0 on the named set with the window's log pane
// (LogViewer) as the sink, so the log lines cost what they cost in the window (shown and painted
// before the clock stops), and prints "total N bytes, run M ms". Run it from a program folder
// holding the set files, like ferrilo. With --memory-pane the lines go to a pane in memory instead,
// which tells the walk's cost apart from the window's log pane.
#include "engine/FRJobUnit.h"
#include "platform/LogSink.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/LogPaneEdit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool memoryPane = argc == 3 && QByteArray(argv[2]) == "--memory-pane";
    if (argc != 2 && !memoryPane) {
        std::fprintf(stderr, "usage: calcsize_bench SETNAME [--memory-pane]\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const QString programFile = QCoreApplication::applicationFilePath();

    TMainForm window;
    window.show();
    QCoreApplication::processEvents();
    auto* sink = window.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"));
    if (sink == nullptr) {
        std::fprintf(stderr, "the main window has no LogViewer that takes log lines\n");
        return 2;
    }

    SetData set;
    ReadSetFile(SetFilePath(programFile, name), set);
    if (set.Name != name || set.ItemCount() == 0) {
        std::fprintf(stderr, "no set file with items for %s beside the program\n", argv[1]);
        return 2;
    }
    const AppData settings = LoadSettings(programFile);

    QElapsedTimer clock;
    clock.start();
    MemoryLogPane memory;
    TRunJob job(set, settings, memoryPane ? static_cast<LogSink&>(memory) : *sink);
    const RunOutcome outcome = job.Run(JobModeCalcSize);
    // The run is over for the user once its last lines are shown.
    sink->FlushLines();
    QCoreApplication::processEvents();
    const qint64 elapsed = clock.elapsed();

    qint64 total = 0;
    for (const ItemData& item : job.Set().Items)
        total += item.Size;
    std::printf("total %lld bytes, run %lld ms\n", static_cast<long long>(total),
                static_cast<long long>(elapsed));
    return outcome == RunOutcome::Completed ? 0 : 1;
}
