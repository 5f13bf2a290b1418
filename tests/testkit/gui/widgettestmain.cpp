// main() of GoogleTest binaries that test widgets. Pure widget tests run on
// the offscreen platform; main-window tests (MORVEX_WIDGET_TESTS_ON_DISPLAY)
// use the display that the test run provides.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifndef MORVEX_WIDGET_TESTS_ON_DISPLAY
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
