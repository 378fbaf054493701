// Runs one set over real folders, as the window would, and reports the time the run took and the
// peak memory of the process. Compare with peer tools through bench/engine_vs_peers.sh.
//
// bench_engine_run [--size] [--zip-multi|--zip-single] [--temp=DIR] [--inc] [--newer] [--print]
//                  TARGET ITEM...
#include "engine/FRJobUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <sys/resource.h>

namespace {

// Writes every line to standard output as well as keeping the pane's last lines.
class PrintingPane : public MemoryLogPane {
public:
    bool Print = false;

protected:
    void AppendToPane(const QString& line) override
    {
        MemoryLogPane::AppendToPane(line);
        if (Print)
            QTextStream(stdout) << line << '\n';
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetData set;
    set.Name = QStringLiteral("Bench");
    set.LastRun = NewSetLastRun;
    set.TargetType = 1;
    AppData settings;
    PrintingPane pane;
    int mode = JobModeBackup;
    QStringList rest;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == "--size")
            mode = JobModeCalcSize;
        else if (argument == "--zip-multi")
            set.Compress = 1;
        else if (argument == "--zip-single")
            set.Compress = 1, set.TargetType = 0;
        else if (argument.startsWith("--temp="))
            set.UseTemp = 1, settings.TempPath = argument.mid(7);
        else if (argument == "--inc")
            set.Type = 1;
        else if (argument == "--newer")
            set.Newer = 1;
        else if (argument == "--print")
            pane.Print = true;
        else
            rest << argument;
    }
    if (rest.size() < 2) {
        QTextStream(stderr) << "usage: bench_engine_run [options] TARGET ITEM...\n";
        return 2;
    }
    set.TargetPath = rest.takeFirst();
    for (const QString& item : rest)
        set.Items.Append(ItemData{item, 0});

    TRunJob job(set, settings, pane);
    QElapsedTimer timer;
    timer.start();
    const RunOutcome outcome = job.Run(mode);
    const qint64 elapsed = timer.elapsed();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    qint64 total = 0;
    for (const ItemData& item : job.Set().Items)
        total += item.Size;
    QTextStream(stderr) << "elapsed_ms=" << elapsed << " peak_rss_kb=" << usage.ru_maxrss
                        << " bytes=" << total << " outcome=" << static_cast<int>(outcome) << '\n';
    return outcome == RunOutcome::Completed ? 0 : 1;
}
