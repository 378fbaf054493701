/*
 * Turns a help keyword into a file, a topic and a launch mode, then hands them to a replaceable
 * launcher. ResolveKeyword or CanShowContents must run first, because they leave their result in
 * ResolvedFile, Topic and LaunchMode, and the Show methods read these fields rather than their own
 * arguments. The help file comes from the help system the viewer is registered with, until
 * ReleaseManager cuts that link.
 */
#include "ui/Htmlhelpbrowse.h"

#include "platform/PathText.h"
#include "platform/ShellStart.h"
#include "ui/MessageDisplay.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

bool NamesHtmlPage(const QString& file)
{
    // A match anywhere in the lowercased name accepts "Index.HTML" as well as "index.htm".
    return file.toLower().contains(QStringLiteral(".htm"));
}

bool NamesCompiledHelp(const QString& file)
{
    return file.toLower().contains(QStringLiteral(".chm"));
}

// The folder part of a path with its trailing separator; empty when the path has no folder.
QString FolderWithSeparator(const QString& path)
{
    QString folder = FolderPart(path);
    if (!folder.isEmpty() && !folder.endsWith(PathSeparator))
        folder += PathSeparator;
    return folder;
}

DesktopOpener& Opener()
{
    static DesktopOpener opener;
    return opener;
}

} // namespace

void SetDesktopOpener(DesktopOpener opener)
{
    Opener() = std::move(opener);
}

void DesktopHelpLauncher(const HelpLaunch& launch)
{
    if (launch.LaunchMode == 1 && ShellStart(QStringLiteral("KeyHH.exe"), launch.Parameters))
        return;
    // Without KeyHH a compiled help file still opens at its start in whatever the desktop has for it.
    const bool opened = Opener() ? Opener()(launch.File)
                                 : QDesktopServices::openUrl(QUrl::fromLocalFile(launch.File));
    if (!opened)
        ShowMessage(QStringLiteral("No program to show the help could be started. The help page is %1")
                        .arg(QDir::toNativeSeparators(launch.File)));
}

THTMLHelpBrowse::THTMLHelpBrowse(HelpLauncher launcher, QString programFile)
    : launcher(std::move(launcher)), programFile(std::move(programFile))
{
}

std::shared_ptr<THTMLHelpBrowse> THTMLHelpBrowse::Register(HelpSystem& system, HelpLauncher launcher,
                                                           QString programFile)
{
    auto viewer = std::make_shared<THTMLHelpBrowse>(std::move(launcher), std::move(programFile));
    // Set before registering, so a call back into the viewer during RegisterViewer already finds
    // its Manager.
    viewer->Manager = &system;
    system.RegisterViewer(viewer);
    return viewer;
}

void THTMLHelpBrowse::SetLauncher(HelpLauncher replacement)
{
    launcher = std::move(replacement);
}

QString THTMLHelpBrowse::ViewerName()
{
    return QStringLiteral("HTMLHelpBrowse");
}

int THTMLHelpBrowse::ResolveKeyword(const QString& keyword)
{
    // The last '#' splits file from topic: "#optionstab" gives an empty file and the topic
    // "optionstab", while a keyword without '#' is taken whole as a file name.
    const qsizetype hash = keyword.lastIndexOf(u'#');
    if (hash < 0) {
        Topic.clear();
        ResolvedFile = keyword;
    } else {
        ResolvedFile = keyword.left(hash);
        Topic = keyword.mid(hash + 1);
    }

    // Once released, the viewer has no help file to resolve against and refuses every keyword.
    const QString helpFile = Manager ? Manager->CurrentHelpFile() : QString();
    if (ResolvedFile.isEmpty()) {
        ResolvedFile = NamePart(helpFile);
        // An HTML help set is a folder of pages, one per topic.
        if (NamesHtmlPage(ResolvedFile) && !Topic.isEmpty()) {
            // With the help file "index.htm", "#optionstab" becomes the page "optionstab.htm", and
            // the topic is cleared because the file name now carries it. A compiled help file
            // keeps its topic for KeyHHParameters.
            ResolvedFile = Topic + QStringLiteral(".htm");
            Topic.clear();
        }
    }

    if (NamesHtmlPage(ResolvedFile)) {
        LaunchMode = 0;
    } else if (NamesCompiledHelp(ResolvedFile)) {
        LaunchMode = 1;
    } else {
        LaunchMode = 0;
        // Neither kind of help: the keyword is refused before a folder is added or the disk is
        // looked at.
        return 0;
    }

    // Pages are looked for beside the current help file, or beside the program when the help
    // file's path has no folder.
    QString folder = FolderWithSeparator(helpFile);
    if (folder.isEmpty())
        folder = FolderWithSeparator(ProgramFile());
    ResolvedFile = folder + ResolvedFile;
    return QFileInfo(ResolvedFile).isFile() ? 1 : 0;
}

QStringList THTMLHelpBrowse::HelpStrings(const QString& /*keyword*/)
{
    return {ResolvedFile + Topic};
}

bool THTMLHelpBrowse::CanShowContents()
{
    QString file = Manager ? Manager->CurrentHelpFile() : QString();
    if (file.isEmpty() && Manager)
        file = Manager->HelpFile();
    // A missing file is treated like no file: the empty name fails both kind tests below, so the
    // fields are reset and the answer is false.
    if (!QFileInfo(file).isFile())
        file.clear();
    Topic.clear();
    ResolvedFile = file;
    if (NamesHtmlPage(file)) {
        LaunchMode = 0;
        return true;
    }
    if (NamesCompiledHelp(file)) {
        LaunchMode = 1;
        return true;
    }
    LaunchMode = 0;
    return false;
}

void THTMLHelpBrowse::ShowContents()
{
    Show(false);
}

void THTMLHelpBrowse::ShowKeyword(const QString& /*keyword*/)
{
    Show(true);
}

void THTMLHelpBrowse::SetViewerNumber(int number)
{
    ViewerNumber = number;
}

void THTMLHelpBrowse::ReleaseManager()
{
    // An empty Manager makes later keywords resolve to 0 and tells RegisterHtmlHelpBrowse to build
    // a new viewer.
    Manager = nullptr;
}

void THTMLHelpBrowse::FinalShutdown()
{
}

QString THTMLHelpBrowse::KeyHHParameters(bool withTopic) const
{
    // For the program "My App.exe", the file "/opt/help.chm" and the topic "optionstab" this gives
    // "-My_App.exe /opt/help.chm::/optionstab.htm". Spaces in the program's name become
    // underscores so that it stays one parameter.
    QString text = u'-' + NamePart(ProgramFile()).replace(u' ', u'_') + u' ' + ResolvedFile;
    if (withTopic && !Topic.isEmpty())
        text += QStringLiteral("::/") + Topic + QStringLiteral(".htm");
    return text;
}

void THTMLHelpBrowse::Show(bool withTopic)
{
    HelpLaunch launch;
    launch.LaunchMode = LaunchMode;
    launch.File = ResolvedFile;
    if (LaunchMode == 1)
        launch.Parameters = KeyHHParameters(withTopic);
    // An empty launcher turns the request into a no-op, since calling an empty std::function would
    // throw.
    if (launcher)
        launcher(launch);
}

QString THTMLHelpBrowse::ProgramFile() const
{
    return programFile.isEmpty() ? QCoreApplication::applicationFilePath() : programFile;
}

std::shared_ptr<THTMLHelpBrowse> RegisterHtmlHelpBrowse()
{
    static std::shared_ptr<THTMLHelpBrowse> viewer;
    // The static pointer keeps the viewer alive between calls; one whose Manager was released is
    // replaced by a freshly registered viewer, not revived.
    if (!viewer || !viewer->Manager)
        viewer = THTMLHelpBrowse::Register(HelpSystem::Instance());
    return viewer;
}
