// The program's help system: help viewers register with it, and the window and dialogs ask it to
// show the table of contents or the help for a keyword; it hands each request to a viewer.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class HelpSystem;

// What the help system asks of a viewer. The viewer shows nothing itself until asked to show.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;

    // The viewer's name.
    virtual QString ViewerName() = 0;
    // Resolves a keyword; returns how many topics the viewer has for it (0 refuses the keyword).
    virtual int ResolveKeyword(const QString& keyword) = 0;
    // The topics found for a keyword, as texts naming file and topic.
    virtual QStringList HelpStrings(const QString& keyword) = 0;
    // True when the viewer can show a table of contents; chooses the file it would show.
    virtual bool CanShowContents() = 0;
    // Shows the table of contents chosen by CanShowContents.
    virtual void ShowContents() = 0;
    // Shows the topic resolved for a keyword by the last ResolveKeyword.
    virtual void ShowKeyword(const QString& keyword) = 0;
    // Takes the number the help system gave the viewer at registration.
    virtual void SetViewerNumber(int number) = 0;
    // Drops the viewer's reference to the help system; it is not called again afterwards.
    virtual void ReleaseManager() = 0;
    // Called once when the help system shuts down.
    virtual void FinalShutdown() = 0;
};

class HelpSystem {
public:
    HelpSystem() = default;
    ~HelpSystem();
    HelpSystem(const HelpSystem&) = delete;
    HelpSystem& operator=(const HelpSystem&) = delete;

    // The program's one help system, which the window and the dialogs ask for help.
    static HelpSystem& Instance();

    // Sets the application's help file: the file that help requests name unless they name another.
    void SetHelpFile(const QString& path);
    // The application's help file; empty until set.
    QString HelpFile() const;
    // The help file named by the last keyword request (empty before the first one).
    QString CurrentHelpFile() const;

    // Registers a viewer, gives it its number and returns that number; the system shares ownership.
    int RegisterViewer(std::shared_ptr<HelpViewer> viewer);
    // Releases a registered viewer (ReleaseManager) and forgets it; unknown numbers are ignored.
    void UnregisterViewer(int number);
    // Shuts every viewer down (ReleaseManager, FinalShutdown) and forgets them all.
    void Shutdown();

    // Shows the table of contents through the first viewer that can; does nothing when none can.
    void ShowContents();
    // Shows help for a keyword in the application's help file; raises Error
    // "No help found for <keyword>" when no viewer resolves it.
    void ShowKeyword(const QString& keyword);
    // Shows help for a keyword in the given help file; raises Error as above.
    void ShowKeyword(const QString& keyword, const QString& helpFile);

private:
    struct Registration {
        int Number;
        std::shared_ptr<HelpViewer> Viewer;
    };
    QString applicationHelpFile;
    QString currentHelpFile;
    std::vector<Registration> viewers;
    int nextNumber = 0;
};

// The help file of a program: "Doc/<program name>.chm" beside the program file where such a file
// exists, else the contents page "Doc/<program name>.htm" of the HTML help pages. An installed
// program without Doc beside it looks in <prefix>/share/ferrilo/Doc.
QString HelpFileBesideProgram(const QString& programFile);
