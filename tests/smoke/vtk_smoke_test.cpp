// VTK renders a sphere offscreen on the X display and the image read back is not blank.
#include "support/datasets.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <vtkActor.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

TEST(VtkSmoke, RendersSphereOffscreen)
{
    // The macro expands in the test body, so its skip or failure leaves the test before any VTK
    // object is made.
    MORVEX_REQUIRE_DISPLAY(std::getenv("DISPLAY"));
    vtkNew<vtkSphereSource> sphere;
    sphere->SetThetaResolution(32);
    sphere->SetPhiResolution(32);
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputConnection(sphere->GetOutputPort());
    vtkNew<vtkActor> actor;
    actor->SetMapper(mapper);
    actor->GetProperty();
    vtkNew<vtkRenderer> renderer;
    renderer->AddActor(actor);
    renderer->SetBackground(0, 0, 0);
    vtkNew<vtkRenderWindow> window;
    ASSERT_NE(window.GetPointer(), nullptr);
    // Set before the first Render, which is when the window creates its graphics context.
    window->SetOffScreenRendering(1);
    window->SetSize(200, 200);
    window->AddRenderer(renderer);
    window->Render();

    vtkNew<vtkWindowToImageFilter> grab;
    grab->SetInput(window);
    // RGB gives three bytes per pixel, the stride that the index 3 * i below relies on.
    grab->SetInputBufferTypeToRGB();
    grab->Update();
    vtkImageData* img = grab->GetOutput();
    int dims[3];
    img->GetDimensions(dims);
    // These checks are fatal because the loop reads 200 * 200 * 3 = 120000 bytes without looking
    // at the image's size again.
    ASSERT_EQ(dims[0], 200);
    ASSERT_EQ(dims[1], 200);
    auto* px = static_cast<unsigned char*>(img->GetScalarPointer());
    int lit = 0;
    for (int i = 0; i < 200 * 200; ++i)
        if (px[3 * i] + px[3 * i + 1] + px[3 * i + 2] > 30)
            ++lit;
    // The sphere fills a good part of the view, the corners stay background.
    EXPECT_GT(lit, 200 * 200 / 10);
    EXPECT_LT(lit, 200 * 200);
    // VTK images start at the lower left, so these three bytes are that corner's pixel.
    EXPECT_LT(px[0] + px[1] + px[2], 30);
}
