// The window driven as a user would: a program folder with three sets over small trees, the set list
// selected by name, actions triggered, and steps run from inside a run's event pump.
#pragma once

#include "support_mainform.h"

#include "sets/FRSetDataUnit.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class TMainForm;

// A command line with nothing but the program.
extern const QStringList OnlyProgram;
// 5 Mar 2004 12:00, long before any file of the trees: the last run of every fixture set.
extern const double OldLastRun;

// A program folder with three sets over small trees of their own, copied file by file into targets:
// Alpha (600 bytes in three folders), Bravo (50 bytes in two folders) and Charlie (no items).
class RunFixture {
public:
    RunFixture();

    // A set named name over items, copying into target/<name> (Multi, Copy, RelPath), last run long ago.
    void WriteSet(const QString& name, const QStringList& items, const QString& extraOptions = {},
                  const QStringList& includeMasks = {}, const QString& fileName = {}) const;
    // The set as its file holds it now.
    SetData ReadBack(const QString& fileName) const;

    ProgramFolder folder;
};

// The listed set of that name, or null.
SetData* Listed(TMainForm& form, const QString& name);
// Selects the set list's row of that name and checks that it became the current set.
void Select(TMainForm& form, const QString& name);
// Triggers the window's action of that object name.
void Trigger(TMainForm& form, const char* action);
QStringList LogLines(TMainForm& form);
// The seven column texts of a set's row joined by '|', empty when it has no row.
QString RowText(TMainForm& form, const SetData* set);
// The item list as displayed.
QStringList ShownItems(TMainForm& form);
// True while the set of that name has a job in its slot.
bool Running(TMainForm& form, const QString& name);

// Holds every run the window starts on its worker thread, before its job begins, until Release:
// a test acts while the set counts as running, without racing the run.
class HeldRuns {
public:
    explicit HeldRuns(TMainForm& form);
    // Releases the runs; the window may outlive this object.
    ~HeldRuns();
    HeldRuns(const HeldRuns&) = delete;
    HeldRuns& operator=(const HeldRuns&) = delete;

    // Lets every held run, and every later one, go on.
    void Release();

private:
    struct Gate;
    std::shared_ptr<Gate> gate;
};

// Waits until no set of the window is running any more (every run ended and taken over).
void WaitForRuns(TMainForm& form);
// Triggers the action, then waits for every run to end.
void RunToEnd(TMainForm& form, const char* action);
