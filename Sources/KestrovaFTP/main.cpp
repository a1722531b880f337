/*
 * Creates QApplication before the application object and returns exec()'s result as exit code.
 */
#include <QApplication>

#include "KestrovaFTP/KestrovaApp.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Kestrova::KestrovaApp::describeApplication(application);
    Kestrova::KestrovaApp app;
    app.start();
    return app.exec();
}
