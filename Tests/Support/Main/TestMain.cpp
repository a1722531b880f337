#include <gtest/gtest.h>

#include <QCoreApplication>

// Every test program runs with a Qt application object, so coroutine tests can run an event
// loop (QCoro::waitFor) and clients can resume on the main thread.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
