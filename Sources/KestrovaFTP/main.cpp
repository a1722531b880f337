#include <cstdio>

#include <QCoreApplication>

// The windows are not built yet: until they are, the application only shows that the
// core is in place.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::puts("KestrovaFTP: the core is built. The application window comes in a later release.");
    return 0;
}
