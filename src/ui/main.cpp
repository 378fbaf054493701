// Entry routine of Ferrilo (the window comes with the main window's unit).
#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrilo"));
    return 0;
}
