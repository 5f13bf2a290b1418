// main() of GoogleTest binaries whose code paints with QPainter (the marker
// raster of the segmenters): QPainter's pens need a GUI application, run on
// the headless platform.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
