#include "ui/ImageList1.h"

#include <QApplication>
#include <QStyle>

// Outside any namespace: the resource initialiser of this static library's .qrc must be named here,
// or the linker drops the compiled resources.
static void InitImageResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(FRImages);
        return true;
    }();
    (void)done;
}

namespace {

QIcon Drawing(const char* name)
{
    InitImageResources();
    return QIcon(QStringLiteral(":/ferrilo/icons/%1.svg").arg(QLatin1String(name)));
}

QIcon Standard(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

}  // namespace

QIcon ImageList1(int index)
{
    switch (index) {
    case 0: return Standard(QStyle::SP_FileIcon);
    case 1: return Standard(QStyle::SP_MediaPlay);
    case 2: return Standard(QStyle::SP_BrowserStop);
    case 3: return Drawing("calcsize");
    case 4: return Drawing("edit");
    case 5: return Standard(QStyle::SP_TrashIcon);
    case 6: return Standard(QStyle::SP_MessageBoxQuestion);
    case 7: return Drawing("cut");
    case 8: return Drawing("copy");
    case 9: return Drawing("paste");
    default: return {};
    }
}

QIcon ProgramIcon()
{
    return Drawing("ferrilo");
}
