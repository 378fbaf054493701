// The main window: the set catalogue with its job slots and the settings, the set list, the item
// list and the log pane, and the commands Backup, Calculate Size, Abort, Exit and the -set= start.
#pragma once

#include "engine/FRJobUnit.h"
#include "sets/FRSetDataUnit.h"
#include "ui/RunLog.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TMainForm;
}
class QTreeWidgetItem;
class LogPaneEdit;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Reads the settings and every set file beside programFile and fills the lists. arguments is the
    // command line as QCoreApplication gives it (the program first); its -set= names run on first show.
    explicit TMainForm(const QString& programFile = QCoreApplication::applicationFilePath(),
                       const QStringList& arguments = QCoreApplication::arguments(),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // True once a -set= name matched no listed set, a run did not complete cleanly, or an error ended
    // a command: an unattended start then exits with status 1.
    bool UnattendedFailed() const { return RunFailed; }

    // The set catalogue. Positions of Sets and Jobs run in parallel; only the commands change them.
    std::vector<std::unique_ptr<SetData>> Sets;
    std::vector<std::unique_ptr<TRunJob>> Jobs;  // a set is running while its slot holds a job
    int CurrentIndex = -1;                       // position of CurrentSet in Sets, or -1
    SetData* CurrentSet = nullptr;
    AppData Settings;

    int SetCount() const { return static_cast<int>(Sets.size()); }
    // The position of set in Sets, or -1 when it is not listed.
    int PositionOf(const SetData* set) const;
    // The set list's row whose data is set, or null.
    QTreeWidgetItem* RowOf(const SetData* set) const;
    // The set a row of the set list stands for (null for none).
    static SetData* SetOfRow(const QTreeWidgetItem* row);

    // Appends an empty row to the set list: seven empty columns, no set.
    QTreeWidgetItem* AddSetRow();
    // Points row at set and writes its seven column texts.
    static void FillSetRow(QTreeWidgetItem* row, SetData& set);
    // Makes CurrentSet follow the selection of the set list.
    void UpdateCurrentSet();
    // Refills the item list from CurrentSet.
    void ShowSetItems();
    // Selects the row the set list displays at its top, if any.
    void SelectTopRow();

public slots:
    void FileNewExecute();
    void FileExitExecute();
    void EditSettingsExecute();
    void JobsBackupExecute();
    void JobsAbortExecute();
    void JobsCalcSizeExecute();
    void JobsEditExecute();
    void JobsDeleteExecute();
    void HelpContentsExecute();
    void HelpAboutExecute();
    void ListView1Change();
    // Runs the sets the command line names with -set=, then closes the window if there were any.
    void FormShow();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Form1CreateExecute();
    void Form1DestroyExecute();
    void SetUpControls();
    void ConnectActions();
    // Backup (JobModeBackup) and Calculate Size (JobModeCalcSize) of the current set.
    void RunCurrentSet(int mode);
    // Runs one command, showing an error it raises; in an unattended start that counts as a failure.
    void Command(const std::function<void()>& handler);
    void EditClipboard(const char* slot);

    std::unique_ptr<Ui::TMainForm> ui;
    QString ProgramFile;
    QStringList Arguments;
    bool Unattended = false;
    bool RunFailed = false;
    bool Shown = false;
    std::unique_ptr<RunLog> Log;  // the pane, and stdout in unattended starts
};
