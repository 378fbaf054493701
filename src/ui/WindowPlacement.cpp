/*
 * Saves and restores the main window's geometry through one section of the settings file, both
 * directions sharing the keys below. Restoring goes from size to position to splitter heights, and
 * sets the maximized state last. Sizes and heights that are missing read as 0 and leave that part
 * of the window alone.
 */
#include "ui/WindowPlacement.h"

#include "platform/IniFile.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>

namespace {

const QString Section = QStringLiteral("window");
const QString LeftKey = QStringLiteral("left");
const QString TopKey = QStringLiteral("top");
const QString WidthKey = QStringLiteral("width");
const QString HeightKey = QStringLiteral("height");
const QString MaximizedKey = QStringLiteral("maximized");
const QString SetListKey = QStringLiteral("setlistheight");
const QString ItemListKey = QStringLiteral("itemlistheight");

// The first part's height of a splitter of two, the second taking the rest.
void SetFirstHeight(QSplitter& splitter, int height)
{
    // The total is kept where it can be: sizes 300 and 200 with height 350 become 350 and 150. A
    // height of 600 would leave nothing, so the second part gets 1, because a size of 0 would
    // collapse it.
    const QList<int> sizes = splitter.sizes();
    const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
    splitter.setSizes({height, std::max(total - height, 1)});
}

// Any overlap with a screen's usable area is enough, so a window partly off the edge still counts.
bool OnSomeScreen(const QRect& frame)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&frame](const QScreen* screen) {
        return screen->availableGeometry().intersects(frame);
    });
}

}  // namespace

void RestoreWindowPlacement(QMainWindow& window, QSplitter& setsSplitter, QSplitter& itemsSplitter,
                            const QString& settingsFile)
{
    const IniFile file(settingsFile);
    if (!file.SectionExists(Section))
        return;
    const int width = file.ReadInteger(Section, WidthKey, 0);
    const int height = file.ReadInteger(Section, HeightKey, 0);
    // Without a usable size the saved position is ignored as well.
    if (width > 0 && height > 0) {
        const QRect place(file.ReadInteger(Section, LeftKey, window.x()), file.ReadInteger(Section, TopKey, window.y()),
                          width, height);
        // The size is applied even if the place is on no screen, such as after a monitor was
        // unplugged; only the move is skipped.
        window.resize(place.size());
        if (OnSomeScreen(place))
            window.move(place.topLeft());
    }
    const int setList = file.ReadInteger(Section, SetListKey, 0);
    const int itemList = file.ReadInteger(Section, ItemListKey, 0);
    if (setList > 0)
        SetFirstHeight(setsSplitter, setList);
    if (itemList > 0)
        SetFirstHeight(itemsSplitter, itemList);
    // Adding the flag keeps the other state bits, and the geometry set above remains the one to
    // return to from maximized.
    if (file.ReadInteger(Section, MaximizedKey, 0) != 0)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void SaveWindowPlacement(const QMainWindow& window, const QSplitter& setsSplitter,
                         const QSplitter& itemsSplitter, const QString& settingsFile)
{
    // Qt may have no valid normal geometry to give; the current one then stands in.
    const QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    IniFile file(settingsFile);
    // The frame's corner: that is where move() puts a window back.
    file.WriteInteger(Section, LeftKey, window.isMaximized() ? normal.x() : window.pos().x());
    file.WriteInteger(Section, TopKey, window.isMaximized() ? normal.y() : window.pos().y());
    file.WriteInteger(Section, WidthKey, normal.width());
    file.WriteInteger(Section, HeightKey, normal.height());
    file.WriteInteger(Section, MaximizedKey, window.isMaximized() ? 1 : 0);
    // A splitter without parts yields 0 here, which restoring takes as no saved height.
    file.WriteInteger(Section, SetListKey, setsSplitter.sizes().value(0));
    file.WriteInteger(Section, ItemListKey, itemsSplitter.sizes().value(0));
    file.Save();
}
