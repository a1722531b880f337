#include <gtest/gtest.h>

#include <QApplication>

// Window tests need a QApplication: widgets, fonts and the clipboard exist only with one.
// The test command picks the offscreen platform, so no display is needed.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
