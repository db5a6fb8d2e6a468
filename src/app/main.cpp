#include "foundation/AppInfo.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(foundation::applicationName());
    QApplication::setApplicationVersion(foundation::applicationVersion());
    QApplication::setOrganizationDomain(QStringLiteral("belvora.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(foundation::kApplicationId));

    QMainWindow window;
    window.setWindowTitle(foundation::applicationName() + QLatin1Char(' ') + foundation::applicationVersion());
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
