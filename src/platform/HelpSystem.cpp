#include "platform/HelpSystem.h"

#include "platform/Error.h"
#include "platform/PathText.h"
#include "platform/ProgramPlaces.h"

#include <QFileInfo>

#include <algorithm>

HelpSystem::~HelpSystem()
{
    Shutdown();
}

HelpSystem& HelpSystem::Instance()
{
    static HelpSystem system;
    return system;
}

void HelpSystem::SetHelpFile(const QString& path)
{
    applicationHelpFile = path;
}

QString HelpSystem::HelpFile() const
{
    return applicationHelpFile;
}

QString HelpSystem::CurrentHelpFile() const
{
    return currentHelpFile;
}

int HelpSystem::RegisterViewer(std::shared_ptr<HelpViewer> viewer)
{
    const int number = nextNumber++;
    viewer->SetViewerNumber(number);
    viewers.push_back({number, std::move(viewer)});
    return number;
}

void HelpSystem::UnregisterViewer(int number)
{
    const auto found = std::find_if(viewers.begin(), viewers.end(),
                                    [number](const Registration& r) { return r.Number == number; });
    if (found == viewers.end())
        return;
    const std::shared_ptr<HelpViewer> viewer = found->Viewer;
    viewers.erase(found);
    viewer->ReleaseManager();
}

void HelpSystem::Shutdown()
{
    // Taken out first, so a viewer that calls back while shutting down finds none registered.
    std::vector<Registration> leaving;
    leaving.swap(viewers);
    for (const Registration& r : leaving) {
        r.Viewer->ReleaseManager();
        r.Viewer->FinalShutdown();
    }
}

void HelpSystem::ShowContents()
{
    // A copy, so a viewer that unregisters itself while showing cannot pull the list from under us.
    const std::vector<Registration> asked = viewers;
    for (const Registration& r : asked) {
        if (r.Viewer->CanShowContents()) {
            r.Viewer->ShowContents();
            return;
        }
    }
}

void HelpSystem::ShowKeyword(const QString& keyword)
{
    ShowKeyword(keyword, applicationHelpFile);
}

void HelpSystem::ShowKeyword(const QString& keyword, const QString& helpFile)
{
    currentHelpFile = helpFile;
    const std::vector<Registration> asked = viewers;
    // With no chooser to offer, the first viewer (in order of registration) that knows the keyword shows it.
    for (const Registration& r : asked) {
        if (r.Viewer->ResolveKeyword(keyword) > 0) {
            r.Viewer->ShowKeyword(keyword);
            return;
        }
    }
    throw Error(QStringLiteral("No help found for %1").arg(keyword));
}

QString HelpFileBesideProgram(const QString& programFile)
{
    QString folder = FolderPart(programFile);
    if (!folder.isEmpty() && !folder.endsWith(PathSeparator))
        folder += PathSeparator;
    const QString name = QFileInfo(NamePart(programFile)).completeBaseName();
    QString docs = folder + QStringLiteral("Doc") + PathSeparator;
    // An installed program finds its pages among the installed data, not beside itself.
    if (const QString installed = InstalledDataFolder(programFile); !installed.isEmpty() && !QFileInfo(docs).isDir())
        docs = installed + PathSeparator + QStringLiteral("Doc") + PathSeparator;
    const QString compiled = docs + name + QStringLiteral(".chm");
    if (QFileInfo(compiled).isFile())
        return compiled;
    return docs + name + QStringLiteral(".htm");
}
