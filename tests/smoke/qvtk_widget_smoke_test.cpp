// VTK's Qt widget shows a render window inside a Qt window on the X display.
#include "support/datasets.h"

#include <QSurfaceFormat>
#include <QtTest>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

class QvtkWidgetSmokeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rendersInsideQtWindow()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            // CI always has a display: there a missing one is a broken machine.
            const std::string message = morvex::test::missingDisplayMessage();
            // QFAIL and QSKIP both return from the slot, so no widget is built without a display.
            if (morvex::test::prerequisitesRequired())
                QFAIL(message.c_str());
            QSKIP(message.c_str());
        }
        QVTKOpenGLNativeWidget widget;
        vtkNew<vtkGenericOpenGLRenderWindow> window;
        vtkNew<vtkRenderer> renderer;
        renderer->SetBackground(0.2, 0.4, 0.6);
        window->AddRenderer(renderer);
        widget.setRenderWindow(window);
        widget.resize(160, 120);
        widget.show();
        // Rendering waits for exposure, because the widget's OpenGL context is set up through
        // showing it.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.renderWindow()->Render();
        QCoreApplication::processEvents();
        const QImage shot = widget.grabFramebuffer();
        QVERIFY(!shot.isNull());
        // The renderer has no actors, so the centre pixel can only show the background colour.
        const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // The background scaled to bytes is 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153;
        // the margin of 3 allows for rounding on the way through the framebuffer.
        QVERIFY2(qAbs(c.red() - 51) <= 3 && qAbs(c.green() - 102) <= 3 && qAbs(c.blue() - 153) <= 3,
                 qPrintable(c.name()));
    }
};

int main(int argc, char** argv)
{
    // The default format has to be set before the application object exists, so that the contexts
    // Qt creates suit VTK.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    QvtkWidgetSmokeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qvtk_widget_smoke_test.moc"
