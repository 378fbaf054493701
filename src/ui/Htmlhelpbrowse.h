// The program's help viewer: resolves help keywords to pages of the help file and hands the page
// to the desktop to show (an HTML page to the default viewer, a compiled help file to KeyHH).
#pragma once

#include "platform/HelpSystem.h"

#include <functional>
#include <memory>

// One request to show help, as the viewer hands it to its launcher.
struct HelpLaunch {
    int LaunchMode = 0;  // 0: open File with the desktop's default viewer; 1: start "KeyHH.exe"
    QString File;        // the resolved help file
    QString Parameters;  // launch mode 1: the parameter text for "KeyHH.exe"
};

// Shows one help request; tests put their own in place so that nothing opens.
using HelpLauncher = std::function<void(const HelpLaunch&)>;

// Opens an HTML page with the desktop's default viewer, or starts "KeyHH.exe" for a compiled help
// file (opening the file itself when KeyHH cannot be started). When nothing can show the file, a
// message names its path, so that the user can open it by hand.
void DesktopHelpLauncher(const HelpLaunch& launch);

// Opens a file with the desktop's default program; false when none could be started.
using DesktopOpener = std::function<bool(const QString& file)>;
// Replaces how files are opened (tests); an empty opener restores the desktop's.
void SetDesktopOpener(DesktopOpener opener);

class THTMLHelpBrowse : public HelpViewer {
public:
    // programFile names the program for the KeyHH parameter text and as the folder of last resort;
    // empty means the running program's file.
    explicit THTMLHelpBrowse(HelpLauncher launcher = DesktopHelpLauncher, QString programFile = {});

    // Creates a viewer and registers it with the help system, which becomes its Manager.
    static std::shared_ptr<THTMLHelpBrowse> Register(HelpSystem& system,
                                                     HelpLauncher launcher = DesktopHelpLauncher,
                                                     QString programFile = {});

    // Replaces the launcher that shows the requests.
    void SetLauncher(HelpLauncher launcher);

    // Returns "HTMLHelpBrowse".
    QString ViewerName() override;
    // Resolves the keyword into ResolvedFile, Topic and LaunchMode; 1 when ResolvedFile exists, else 0.
    int ResolveKeyword(const QString& keyword) override;
    // One entry: ResolvedFile followed by Topic.
    QStringList HelpStrings(const QString& keyword) override;
    // Chooses the help file for the contents; true when it is an existing ".htm" or ".chm" file.
    bool CanShowContents() override;
    // Shows ResolvedFile without a topic.
    void ShowContents() override;
    // Shows ResolvedFile at Topic.
    void ShowKeyword(const QString& keyword) override;
    void SetViewerNumber(int number) override;
    void ReleaseManager() override;
    void FinalShutdown() override;

    // The KeyHH parameter text for ResolvedFile, with Topic when withTopic and Topic is not empty.
    QString KeyHHParameters(bool withTopic) const;

    int ViewerNumber = 0;
    HelpSystem* Manager = nullptr;
    QString ResolvedFile;
    QString Topic;
    int LaunchMode = 0;

private:
    void Show(bool withTopic);
    QString ProgramFile() const;

    HelpLauncher launcher;
    QString programFile;
};

// The program's one viewer, registered with HelpSystem::Instance() on the first call (and again
// after the help system has shut it down).
std::shared_ptr<THTMLHelpBrowse> RegisterHtmlHelpBrowse();
