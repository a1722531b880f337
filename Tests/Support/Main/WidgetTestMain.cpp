#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>

namespace {

// The end-to-end programs (KESTROVA_USE_TEST_DISPLAY, set by ctest) run the application on a
// real X server when the test command started one for them and named it in
// KESTROVA_TEST_DISPLAY: real windows, real input focus and a real clipboard, as on a desktop.
// Every other window test, and every test in a shell without that display, keeps the platform
// the environment picked (offscreen in the test command). An unreachable display makes Qt stop
// at start, so a broken set-up fails loudly instead of falling back to offscreen.
void chooseWindowPlatform()
{
    const QByteArray display = qgetenv("KESTROVA_TEST_DISPLAY");
    if (!qEnvironmentVariableIsSet("KESTROVA_USE_TEST_DISPLAY") || display.isEmpty())
        return;
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::fprintf(stderr, "Windows on the X server at %s (xcb)\n", display.constData());
}

} // namespace

// Window tests need a QApplication: widgets, fonts and the clipboard exist only with one.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    chooseWindowPlatform();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
