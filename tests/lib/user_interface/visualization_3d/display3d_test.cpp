// The 3D workspace on the test run's display: the background, switching
// between kinds, overlays, presets, render styles and the camera glyphs with
// their picking.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "support/datasets.h"
#include "testkit/middleburyset.h"
#include "testkit/ringscene.h"
#include "testkit/view3d/display3dscene.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vtkActor.h>
#include <vtkCoordinate.h>
#include <vtkMatrix4x4.h>
#include <vtkSliderRepresentation2D.h>
#include <vtkSliderWidget.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkInteractorObserver.h>
#include <vtkProp.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkTexture.h>
#include <vtkUnsignedCharArray.h>

#include <array>
#include <cmath>
#include <limits>
#include <functional>
#include <string>
#include <tuple>

namespace
{

using Kind = hv::Display3DTools::Kind;

// n points on a small sphere, coloured.
void fillPoints(vtkPolyData* target, int n)
{
    // Each point becomes its own vertex cell, because VTK draws cells and a point that belongs to
    // none stays invisible. With n = 0 the loop is skipped and the target ends up empty.
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto vertices = vtkSmartPointer<vtkCellArray>::New();
    for (int i = 0; i < n; ++i) {
        const double a = i * 2.399963;
        // The half step keeps z off the poles: for n = 120 it runs from 0.9917 down to -0.9917 in
        // steps of 1/60. The root below therefore has a positive argument, and no two points share
        // a height. The factor 0.5 further down makes the sphere's radius 0.5.
        const double z = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = std::sqrt(1 - z * z);
        const vtkIdType id = points->InsertNextPoint(0.5 * r * std::cos(a), 0.5 * r * std::sin(a), 0.5 * z);
        vertices->InsertNextCell(1, &id);
    }
    // The target is refilled in place, so whoever already holds this object sees the new points.
    // Initialize drops the old points and cells first; without it the polygons of an earlier fill
    // would still be counted as faces.
    target->Initialize();
    target->SetPoints(points);
    target->SetVerts(vertices);
    target->Modified();
}

// A mesh of exactly `points` points and `triangles` triangles (a fan strip).
void fillMesh(vtkPolyData* target, int points, int triangles)
{
    // Needs at least three points, since the corner index is taken modulo points - 2. The points
    // lie on a slowly rising helix, so three neighbours do not fall on one line.
    auto p = vtkSmartPointer<vtkPoints>::New();
    for (int i = 0; i < points; ++i)
        p->InsertNextPoint(std::cos(i * 0.1), std::sin(i * 0.1), 0.01 * i);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (int t = 0; t < triangles; ++t) {
        // The start corner wraps round, so more triangles can be asked for than the strip has
        // places. With 120 points and 200 triangles, t = 117 uses corners 117, 118, 119 and t =
        // 118 starts again at 0, 1, 2. The repeated faces still count, which gives the exact face
        // number the overlay checks rely on.
        const vtkIdType ids[3] = {t % (points - 2), t % (points - 2) + 1, t % (points - 2) + 2};
        polys->InsertNextCell(3, ids);
    }
    target->Initialize();
    target->SetPoints(p);
    target->SetPolys(polys);
    target->Modified();
}

void fillSphere(vtkPolyData* target, double radius)
{
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(radius);
    sphere->SetThetaResolution(32);
    sphere->SetPhiResolution(32);
    sphere->Update();
    // A deep copy leaves the target independent of the source, which is destroyed on return. At
    // resolution 32 by 32 the sphere has 32 x 30 + 2 = 962 points.
    target->DeepCopy(sphere->GetOutput());
    target->Modified();
}

// Joins the test base with the scene that supplies the window, the project data and the tools. The
// checks use two separate views of what is displayed: inWindow asks the render window whether a
// renderer is attached, while the tools' isShown reports their own record. A switch of kind has to
// keep both in step.
struct Display3DFixture : ::testing::Test, morvex::testkit::Display3DScene {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
    // GoogleTest does not allow that in a constructor. The test body therefore still runs after a
    // failure here.
    Display3DFixture() { EXPECT_TRUE(exposed); }
    vtkGenericOpenGLRenderWindow* renderWindow()
    {
        // The cast yields null if the window's render window is of another class, so the helpers
        // below depend on it being the generic OpenGL one.
        return vtkGenericOpenGLRenderWindow::SafeDownCast(window.renderWindow());
    }
    bool inWindow(Kind kind) { return renderWindow()->HasRenderer(tools().renderer(kind)); }
    QImage frame()
    {
        // Rendered before the grab so that the picture reflects camera and data changes made just
        // before the call.
        renderWindow()->Render();
        return window.grabFramebuffer();
    }
};

// Samples three pixels of one frame, all in the middle column: the centre on the sphere, one near
// the top and one near the bottom. The last two need a framing that leaves background above and
// below the sphere.
TEST_F(Display3DFixture, TheBackgroundShowsBehindTheDataLayer)
{
    fillSphere(data.visualHullSurface, 1.0);
    window.render_visual_hull_mesh();
    window.resetCamera();
    const QImage shot = frame();
    ASSERT_FALSE(shot.isNull());
    int dims[3];
    tools().backgroundPicture()->GetDimensions(dims);
    EXPECT_EQ(dims[0], 768);
    EXPECT_EQ(dims[1], 653);
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // The picture keeps its proportions and spans the height of the view.
    const QColor corner = shot.pixelColor(shot.width() / 2, 3);
    // Image rows count downwards, so height - 4 lies just above the bottom edge. The floor has to
    // be more than 20 lightness steps brighter than the top sample, which a flat backdrop would
    // fail.
    const QColor floor = shot.pixelColor(shot.width() / 2, shot.height() - 4);
    EXPECT_GT(centre.lightness(), 120) << "the lit sphere";
    // The backdrop: dark blue-grey at the top, lighter towards the bottom.
    EXPECT_LT(corner.lightness(), 70);
    EXPECT_GT(corner.blue(), corner.red());
    EXPECT_GT(floor.lightness(), corner.lightness() + 20);
    // The backdrop is opaque: a frame needs no transparency pass for it.
    vtkPropCollection* props = tools().backgroundRenderer()->GetViewProps();
    // The collection keeps its own cursor, and GetNextProp continues from wherever it stands.
    // Without the reset the loop could begin at the end and check nothing.
    props->InitTraversal();
    while (vtkProp* prop = props->GetNextProp())
        EXPECT_FALSE(prop->HasTranslucentPolygonalGeometry()) << prop->GetClassName();
}

// Follows one window through a chain of switches, so each expectation depends on the kind left by
// the step before. The untoggle count goes to 1 on the first display, stays there for a repeat,
// for sparse to hull and for a replaced hull mesh, and reaches 2 when the refined mesh follows the
// hull.
TEST_F(Display3DFixture, ShowingAKindTakesTheOthersAwayAndTheSameKindTwiceOnlyRedraws)
{
    fillPoints(data.sparsePoints, 120);
    fillMesh(data.visualHullSurface, 120, 200);
    QSignalSpy untoggle(&window, &Display3DWindow::untoggleSelectionToolsSignal);
    window.render_sparse_points();
    EXPECT_TRUE(inWindow(Kind::Sparse));
    EXPECT_TRUE(tools().isShown(Kind::Sparse));
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: 120"));
    EXPECT_EQ(tools().faceOverlayText(), QStringLiteral(" Number of Faces: 0"));
    EXPECT_EQ(untoggle.count(), 1);

    vtkCamera* camera = tools().renderer(Kind::Sparse)->GetActiveCamera();
    // A recognisable position serves as a marker: if showing the same kind again reset the camera,
    // x would no longer be 7.
    camera->SetPosition(7, 8, 9);
    window.render_sparse_points(); // the same kind: no clearing, no reset
    EXPECT_TRUE(inWindow(Kind::Sparse));
    EXPECT_EQ(untoggle.count(), 1);
    double p[3];
    camera->GetPosition(p);
    EXPECT_EQ(p[0], 7.0);

    window.render_visual_hull_mesh(); // from the sparse points: no selection reset
    EXPECT_EQ(untoggle.count(), 1);
    EXPECT_FALSE(inWindow(Kind::Sparse));
    EXPECT_FALSE(tools().isShown(Kind::Sparse));
    EXPECT_TRUE(inWindow(Kind::HullMesh));
    EXPECT_EQ(data.activeMesh, 0);
    EXPECT_EQ(window.getNumberOfFaces(), 200);

    // A handed-over mesh is a new object: the view follows it.
    auto replacement = vtkSmartPointer<vtkPolyData>::New();
    // Both counts differ from the previous mesh (50 against 120 points, 60 against 200 faces), so
    // a view still bound to the old object is caught by either number.
    fillMesh(replacement, 50, 60);
    data.setVisualHullSurface(replacement);
    window.render_visual_hull_mesh();
    EXPECT_EQ(window.getNumberOfFaces(), 60);
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: 50"));

    fillMesh(data.optimizedMesh, 120, 200);
    window.render_optimized_mesh(); // from the hull mesh: the selection ends
    EXPECT_EQ(untoggle.count(), 2);
    EXPECT_EQ(data.activeMesh, 1);
    // The overlay texts are read after updateDisplay, which is called again once the mesh has been
    // emptied in place. An empty mesh must give zeros, not the last counts.
    window.updateDisplay();
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: 120"));
    EXPECT_EQ(tools().faceOverlayText(), QStringLiteral(" Number of Faces: 200"));
    data.optimizedMesh->Initialize();
    window.updateDisplay();
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: 0"));
    EXPECT_EQ(tools().faceOverlayText(), QStringLiteral(" Number of Faces: 0"));

    window.resetDisplay();
    // Runs over the enumeration by number, so a kind added before KindCount is covered without a
    // change here.
    for (int k = 0; k < Kind::KindCount; ++k)
        EXPECT_FALSE(tools().isShown(static_cast<Kind>(k))) << k;
}

TEST_F(Display3DFixture, ANewViewEditsTheBoxAndTheSwitchesThatEndASelectionNavigate)
{
    // Each step runs from the box style; the style afterwards tells whether
    // the switch ended the selection (scene style) or left the style alone.
    const auto style = [this] {
        // The style is identified by class name, as the test compares kinds of style and not
        // particular objects. A missing style gives "none", which matches no expected name and so
        // fails with a readable message.
        vtkInteractorObserver* s = window.interactor()->GetInteractorStyle();
        return std::string(s ? s->GetClassName() : "none");
    };
    EXPECT_EQ(style(), "InteractorStyle");
    // The initial style has the same class name as the one used in box mode, and only the mode
    // number (0 against 1) tells the two apart. That is why the loop below checks both.
    EXPECT_EQ(window.interactionMode(), 0);

    fillPoints(data.sparsePoints, 30);
    fillSphere(data.visualHullSurface, 1.0);
    fillSphere(data.visualHullParameterized, 1.0);
    fillSphere(data.optimizedMesh, 1.0);
    // One switch with the style class expected after it; the text names the step in a failure
    // message.
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* style;
    };
    // The order of the rows matters: box mode is switched on again before each one, but the
    // displayed kind carries over. The third row, for instance, is a change from sparse points
    // only because the second row left them shown. Moving a row can change its expected style.
    const Step steps[] = {
        {"sparse points during alignment", [this] { window.render_new_data_sparse(); }, "InteractorStyle"},
        {"sparse points shown again", [this] { window.render_sparse_points(); }, "InteractorStyle"},
        {"hull mesh from the sparse points", [this] { window.render_visual_hull_mesh(); }, "InteractorStyle"},
        {"refined mesh from the hull mesh", [this] { window.render_optimized_mesh(); }, "SceneInteractorStyle"},
        {"hull mesh from the refined mesh", [this] { window.render_visual_hull_mesh(); }, "SceneInteractorStyle"},
        {"textured hull mesh", [this] { window.render_visual_hull_mesh_with_texture(); }, "SceneInteractorStyle"},
        {"sparse points from a mesh", [this] { window.render_sparse_points(); }, "SceneInteractorStyle"},
        {"Box Mode off", [this] { window.EnableHullStyleRendering(false); }, "SceneInteractorStyle"},
        {"a project load", [this] { window.EnableSceneStyleRendering(); }, "SceneInteractorStyle"},
    };
    for (const Step& step : steps) {
        window.EnableHullStyleRendering(true);
        ASSERT_EQ(window.interactionMode(), 1);
        step.run();
        EXPECT_EQ(style(), step.style) << step.what;
        // The expected mode is derived from the expected style: the box style goes with 1, the
        // scene style with 0. The literal is wrapped in std::string so that the text is compared
        // and not two pointers.
        EXPECT_EQ(window.interactionMode(), std::string(step.style) == "InteractorStyle" ? 1 : 0) << step.what;
    }
}

TEST_F(Display3DFixture, OverlaysFollowThePanelWidth)
{
    EXPECT_EQ(tools().faceOverlayText(), QStringLiteral(" Number of Triangles: "));
    // For a width of 900 both texts start at x = 820, which is 80 less than the width. Their
    // heights of 35 and 20 keep the point line above the face line.
    window.resizeOverlays(900);
    EXPECT_EQ(tools().pointOverlayPosition(), (std::array<double, 2>{820, 35}));
    EXPECT_EQ(tools().faceOverlayPosition(), (std::array<double, 2>{820, 20}));
}

TEST_F(Display3DFixture, PresetViewsPermuteTheCameraPosition)
{
    fillPoints(data.sparsePoints, 50);
    window.render_sparse_points();
    // A preset slot with a camera position before and after it. The focal point is at the origin
    // in each case, so the position alone decides the view.
    struct Case {
        void (Display3DWindow::*preset)();
        std::array<double, 3> from;
        std::array<double, 3> to;
    };
    // From (4, 2, 1) the front view exchanges x and z and gives (1, 2, 4), the side view exchanges
    // x and y and gives (2, 4, 1), and the top view leaves the position alone. The last row has
    // three equal coordinates, which any exchange must leave unchanged.
    const Case cases[] = {{&Display3DWindow::enableFrontView, {4, 2, 1}, {1, 2, 4}},
                          {&Display3DWindow::enableSideView, {4, 2, 1}, {2, 4, 1}},
                          {&Display3DWindow::enableTopView, {4, 2, 1}, {4, 2, 1}},
                          {&Display3DWindow::enableFrontView, {3, 3, 3}, {3, 3, 3}}};
    for (const Case& c : cases) {
        vtkCamera* camera = window.currentRenderer()->GetActiveCamera();
        camera->SetFocalPoint(0, 0, 0);
        camera->SetPosition(c.from.data());
        (window.*c.preset)();
        std::array<double, 3> p;
        // The active camera is fetched again instead of reusing the pointer from above, so the
        // check reads the camera that is in use after the preset. Comparing without a tolerance
        // works because small whole numbers are exact in a double.
        window.currentRenderer()->GetActiveCamera()->GetPosition(p.data());
        EXPECT_EQ(p, c.to);
    }
}

TEST_F(Display3DFixture, WireframeBringsBackTheUntexturedHullMesh)
{
    fillSphere(data.visualHullSurface, 1.0);
    fillSphere(data.visualHullParameterized, 1.0);
    // A small three-channel picture stands in for a texture. The checks look at which renderer is
    // shown and at the wireframe property, not at the picture's colours.
    auto picture = vtkSmartPointer<vtkImageData>::New();
    picture->SetDimensions(8, 8, 1);
    picture->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    data.visualHullTexture->SetInputData(picture);
    // The flag has to accompany the picture. The end of this test shows that clearing the flag
    // alone, with the picture still set, is enough for the textured surface to be refused.
    data.visualHullTextureValid = true;
    window.render_visual_hull_mesh_with_texture();
    EXPECT_TRUE(inWindow(Kind::HullTexture));
    EXPECT_TRUE(tools().isShown(Kind::HullTexture));
    EXPECT_FALSE(tools().isShown(Kind::HullMesh));
    window.renderWireFrame();
    EXPECT_FALSE(inWindow(Kind::HullTexture));
    EXPECT_TRUE(inWindow(Kind::HullMesh));
    EXPECT_TRUE(tools().isShown(Kind::HullMesh));
    EXPECT_FALSE(tools().isShown(Kind::HullTexture));
    EXPECT_EQ(tools().actor(Kind::HullMesh)->GetProperty()->GetRepresentation(), VTK_WIREFRAME);
    EXPECT_FALSE(frame().isNull());

    // Without a texture the textured surface is refused; the mesh stays.
    data.visualHullTextureValid = false;
    window.renderTexturedSurface();
    EXPECT_TRUE(inWindow(Kind::HullMesh));
}

// Starts with twelve ring cameras already drawn among the sparse points. The calibration is loaded
// first because the glyphs are built from it, and the view is reset last so that the framing
// happens with the glyphs in place.
struct GlyphFixture : Display3DFixture {
    GlyphFixture()
    {
        morvex::testkit::RingScene scene(12);
        EXPECT_TRUE(scene.load(calibration));
        fillPoints(data.sparsePoints, 200);
        window.render_sparse_points();
        window.renderCameras(true);
        window.resetCamera();
    }
    int cameraActorsIn(vtkRenderer* r)
    {
        int n = 0;
        vtkActorCollection* actors = r->GetActors();
        actors->InitTraversal();
        while (vtkActor* a = actors->GetNextActor())
            n += tools().cameraMap()->contains(a);
        return n;
    }
    // Looks down at glyph i from close by and returns its centre in widget pixels.
    QPoint aimAt(int i)
    {
        vtkPolyData* glyph = tools().cameraGlyph(i);
        // The aim is the mean of the glyph's five points, the four base corners and the tip, which
        // lies inside the pyramid and not on its edge.
        double c[3] = {0, 0, 0};
        for (vtkIdType k = 0; k < 5; ++k) {
            double p[3];
            glyph->GetPoint(k, p);
            for (int j = 0; j < 3; ++j)
                c[j] += p[j] / 5;
        }
        double a[3];
        double b[3];
        glyph->GetPoint(0, a);
        glyph->GetPoint(2, b);
        // Points 0 and 2 are opposite corners of the base, so the span is its diagonal. Placing
        // the camera eight spans away makes the glyph appear at a similar size whatever the scale
        // of the scene.
        const double span = std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
        vtkRenderer* r = window.currentRenderer();
        vtkCamera* camera = r->GetActiveCamera();
        camera->SetFocalPoint(c);
        camera->SetPosition(c[0], c[1], c[2] + 8 * span);
        camera->SetViewUp(0, 1, 0);
        // The camera has moved close to the glyph, so the clipping range of the old view could cut
        // it away. The frame that follows brings the window up to date before the world point is
        // converted.
        r->ResetCameraClippingRange();
        frame();
        r->SetWorldPoint(c[0], c[1], c[2], 1.0);
        r->WorldToDisplay();
        double d[3];
        r->GetDisplayPoint(d);
        // VTK gives device pixels counted from the bottom left, Qt expects widget pixels counted
        // from the top left. With a ratio of 2, a height of 1200 and a display point of (800,
        // 399), the result is x = 400 and y = (1199 - 399) / 2 = 400.
        const double ratio = window.devicePixelRatioF();
        const int height = renderWindow()->GetSize()[1];
        return QPoint(static_cast<int>(d[0] / ratio), static_cast<int>((height - 1 - d[1]) / ratio));
    }
};

TEST_F(GlyphFixture, OneGlyphPerCameraInTheSixDataRenderers)
{
    EXPECT_EQ(tools().cameraCount(), 12);
    for (Kind k : {Kind::Sparse, Kind::Dense, Kind::HullMesh, Kind::HullTexture, Kind::Refined, Kind::RefinedTexture})
        EXPECT_EQ(cameraActorsIn(tools().renderer(k)), 12) << k;
    EXPECT_EQ(cameraActorsIn(tools().renderer(Kind::HullPoints)), 0);

    // Glyph size: never below 0.003 x average edge length x the longer image side.
    vtkPolyData* glyph = tools().cameraGlyph(0);
    double a[3];
    double b[3];
    glyph->GetPoint(0, a);
    glyph->GetPoint(1, b);
    // Points 0 and 1 are neighbouring base corners, so half their distance is half a side. For an
    // average edge of 0.1 and a longer image side of 2000 the lower bound would be 0.003 x 0.1 x
    // 2000 = 0.6. The factor just under 1 allows for rounding in the stored coordinates.
    const double halfSide = 0.5 * std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
    const double edgeRule = 0.003 * calibration.getAverageEdgeLength(0) *
                            std::max(calibration.get_image_width(0), calibration.get_image_height(0));
    EXPECT_GE(halfSide, edgeRule * (1.0 - 1e-4));

    // Hiding takes the actors out of the renderer, and clearing then drops the glyphs themselves.
    // After the rebuild the refined renderer holds twelve again without another
    // renderCameras(true), so addCameras has to attach what it builds.
    window.renderCameras(false);
    EXPECT_EQ(cameraActorsIn(tools().renderer(Kind::Sparse)), 0);
    window.clearCameras();
    EXPECT_EQ(tools().cameraCount(), 0);
    tools().addCameras(); // rebuilt from the calibration
    EXPECT_EQ(tools().cameraCount(), 12);
    EXPECT_EQ(cameraActorsIn(tools().renderer(Kind::Refined)), 12);
}

TEST_F(GlyphFixture, SelectingACameraColoursItsSidesAndIgnoresOtherIndices)
{
    // Cell 0 is the base and cells 1 to 4 are the sides. GetTuple3 returns a buffer that its next
    // call overwrites, so each value is read at once and no pointer is kept.
    const auto colours = [this](int i) { return tools().cameraGlyph(i)->GetCellData()->GetScalars(); };
    // The two indices just outside the valid range 0 to 11. Neither may raise an error or colour a
    // glyph.
    for (int n : {-1, 12})
        tools().setCameraToSelected(n);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(colours(i)->GetTuple3(1)[0], 255.0) << i;
    // Sent through the shared signal and not by a direct call, so the connection to the tools is
    // tested too. Red falls from 255 to 0 on the four sides and returns to 255 on the opposite
    // signal.
    Q_EMIT shared.highlightCamera3DSignal(4);
    for (int c = 1; c < 5; ++c)
        EXPECT_EQ(colours(4)->GetTuple3(c)[0], 0.0);
    EXPECT_EQ(colours(4)->GetTuple3(0)[0], 255.0) << "the base stays white";
    Q_EMIT shared.unhighlightCamera3DSignal(4);
    EXPECT_EQ(colours(4)->GetTuple3(1)[0], 255.0);
}

TEST_F(GlyphFixture, ADoubleClickOnAGlyphShowsItsImageAndFarPressesDoNot)
{
    frame();
    QSignalSpy shown(&shared, &hv::SharedData2D::displayCameraSignal);
    const QPoint target = aimAt(3);
    // A click outside the widget would make the test fail for a misleading reason, so the aim is
    // verified first.
    ASSERT_TRUE(window.rect().contains(target));
    // As the platform delivers a double click: a press and release, then the
    // double-click event in place of the second press.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, target);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, target);
    // Gives queued events time to arrive before the signals are counted. In the second half this
    // matters even more, since a late signal would otherwise slip past the check that the count is
    // still 1.
    QTest::qWait(20);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toInt(), 3);

    // Two presses far apart are no double click.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, target);
    // The second press is eight widget pixels to the side. It follows at once, so distance is what
    // has to keep the pair from counting as a double click.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, target + QPoint(8, 0));
    QTest::qWait(20);
    EXPECT_EQ(shown.count(), 1);
}

// The window has two dense point renderers of its own, picked by the boolean: true for points with
// normals. At each display exactly one of the two may be attached, and the flag is read when the
// display is requested.
TEST_F(Display3DFixture, TheOwnPointPipelinesFollowTheNormalsFlagAndCountTheProjectsDenseSet)
{
    fillPoints(data.densePointsView, 75);
    window.render_new_data_dense();
    EXPECT_FALSE(window.hasDataWithNormals());
    EXPECT_TRUE(renderWindow()->HasRenderer(window.ownPointRenderer(false)));
    EXPECT_FALSE(renderWindow()->HasRenderer(window.ownPointRenderer(true)));
    EXPECT_EQ(tools().pointOverlayText(), QStringLiteral(" Number of Points: 75"));

    window.enableDataWithNormals();
    window.render_new_data_dense();
    EXPECT_TRUE(renderWindow()->HasRenderer(window.ownPointRenderer(true)));
    EXPECT_FALSE(renderWindow()->HasRenderer(window.ownPointRenderer(false)));
    window.disableDataWithNormals();
    EXPECT_FALSE(window.hasDataWithNormals());

    // A data kind takes the view back.
    fillPoints(data.sparsePoints, 10);
    window.render_sparse_points();
    // Checked on the renderer with normals, because the last dense display used that one.
    EXPECT_FALSE(renderWindow()->HasRenderer(window.ownPointRenderer(true)));
    EXPECT_TRUE(inWindow(Kind::Sparse));
}

// Goes through three states: no picture set, a picture whose file does not exist, and one that
// does. The first two must report false. The folder and its file are removed when dir goes out of
// scope.
TEST_F(Display3DFixture, TheTexturedPipelineShowsItsPicture)
{
    QTemporaryDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 40));
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("plate.jpg")), "JPG", 100));
    // Not set, or not there: nothing is shown.
    EXPECT_FALSE(window.display_with_texture());
    window.setTexturePicture(dir.path(), QStringLiteral("missing"));
    EXPECT_FALSE(window.display_with_texture());
    EXPECT_FALSE(renderWindow()->HasRenderer(window.texturedRenderer()));

    // The name is given without its ending although the file is plate.jpg, so the window has to
    // complete it.
    window.setTexturePicture(dir.path(), QStringLiteral("plate"));
    ASSERT_TRUE(window.display_with_texture());
    EXPECT_TRUE(renderWindow()->HasRenderer(window.texturedRenderer()));
    const QImage shown = frame();
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
    // JPEG is lossy and the picture is resampled on its way to the screen, hence a band of 12
    // around each channel: green may lie between 188 and 212.
    EXPECT_NEAR(qRed(centre), 20, 12);
    EXPECT_NEAR(qGreen(centre), 200, 12);
    EXPECT_NEAR(qBlue(centre), 40, 12);
}

TEST_F(Display3DFixture, NormalGlyphsPointAlongTheSphereNormalsAndComeAndGo)
{
    auto hull = vtkSmartPointer<vtkPolyData>::New();
    fillSphere(hull, 1.0);
    data.setVisualHullSurface(hull);
    auto refined = vtkSmartPointer<vtkPolyData>::New();
    fillSphere(refined, 1.0);
    data.setOptimizedMesh(refined);

    window.displayNormals(true);
    vtkRenderer* hullRenderer = tools().renderer(Kind::HullMesh);
    vtkRenderer* refinedRenderer = tools().renderer(Kind::Refined);
    EXPECT_TRUE(hullRenderer->HasViewProp(tools().hullNormals()));
    EXPECT_TRUE(refinedRenderer->HasViewProp(tools().refinedNormals()));
    // Each arrow starts on the unit sphere and points outwards: every glyph
    // point lies between radius 1 - shaft and 1 + scale factor.
    for (const auto& [glyphs, scale, shaft] : {std::tuple{data.visualHullSurfaceNormals.Get(), 0.05, 0.0001},
                                               std::tuple{data.optimizedMeshNormals.Get(), 0.01, 0.01}}) {
        // An arrow has several points, so the glyphs must outnumber the mesh's points. Both
        // spheres have the same resolution, so the hull's count serves for either. The check also
        // keeps the loop below from passing on empty output.
        ASSERT_GT(glyphs->GetNumberOfPoints(), hull->GetNumberOfPoints());
        double largest = 0.0;
        for (vtkIdType i = 0; i < glyphs->GetNumberOfPoints(); ++i) {
            double p[3];
            glyphs->GetPoint(i, p);
            const double r = vtkMath::Norm(p);
            EXPECT_GE(r, 1.0 - shaft - 1e-3);
            EXPECT_LE(r, 1.0 + scale + 1e-3);
            largest = std::max(largest, r);
        }
        // The range alone would accept arrows of no length. The outermost point must therefore
        // reach the full scale within a fifth: 1.05 give or take 0.01 for the hull, 1.01 give or
        // take 0.002 for the refined model.
        EXPECT_NEAR(largest, 1.0 + scale, 0.2 * scale);
    }

    window.displayNormals(false);
    EXPECT_FALSE(hullRenderer->HasViewProp(tools().hullNormals()));
    EXPECT_FALSE(refinedRenderer->HasViewProp(tools().refinedNormals()));
}

TEST_F(Display3DFixture, MeshMatricesAreStoredPerDisplayedModel)
{
    vtkRenderer* hullRenderer = tools().renderer(Kind::HullMesh);
    hullRenderer->GetActiveCamera()->SetPosition(1, 2, 3);
    hullRenderer->GetActiveCamera()->SetFocalPoint(0, 0, 0);
    data.activeMesh = 0;
    window.updateMeshMatrix();
    auto expected = vtkSmartPointer<vtkMatrix4x4>::New();
    // GetViewTransformMatrix returns the camera's own matrix, so it is copied before being
    // inverted in place. The inverse leads from view to world coordinates, and its last column
    // holds the camera position, here (1, 2, 3).
    expected->DeepCopy(hullRenderer->GetActiveCamera()->GetViewTransformMatrix());
    expected->Invert();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(data.visualHullTransform->GetElement(r, c), expected->GetElement(r, c), 1e-12);

    // The refined model's matrices stay until it is the displayed one.
    const double before = data.optimizedTransform->GetElement(0, 3);
    window.updateMeshMatrix();
    EXPECT_EQ(data.optimizedTransform->GetElement(0, 3), before);
    vtkRenderer* refinedRenderer = tools().renderer(Kind::Refined);
    refinedRenderer->GetActiveCamera()->SetPosition(-4, 1, 2);
    data.activeMesh = 1;
    window.updateMeshMatrix();
    expected->DeepCopy(refinedRenderer->GetActiveCamera()->GetViewTransformMatrix());
    expected->Invert();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(data.optimizedTransform->GetElement(r, c), expected->GetElement(r, c), 1e-12);

    // Textured: the camera's view matrix times the tools' view matrix, the
    // view of a camera as VTK creates it.
    vtkRenderer* textured = tools().renderer(Kind::RefinedTexture);
    textured->GetActiveCamera()->SetPosition(0, 5, 1);
    window.updateTexturedMeshMatrix();
    // A new VTK camera stands at (0, 0, 1) and looks at the origin, so its view matrix only shifts
    // z by -1. The order of the factors matters, as matrix products do not commute.
    auto initial = vtkSmartPointer<vtkCamera>::New();
    vtkMatrix4x4::Multiply4x4(textured->GetActiveCamera()->GetViewTransformMatrix(), initial->GetViewTransformMatrix(),
                              expected);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(data.optimizedTransform2->GetElement(r, c), expected->GetElement(r, c), 1e-12);
}

TEST_F(Display3DFixture, TheResolutionSliderIsConfiguredAndNeverEnabled)
{
    // Reads the settings back from the representation. A widget that has no interactor receives no
    // events, so the null check confirms that the slider cannot react to the mouse.
    vtkSliderRepresentation2D* slider = tools().resolutionSlider();
    EXPECT_EQ(slider->GetMinimumValue(), 3);
    EXPECT_EQ(slider->GetMaximumValue(), 20);
    EXPECT_EQ(std::string(slider->GetTitleText()), "Model Resolution");
    double* p1 = slider->GetPoint1Coordinate()->GetValue();
    EXPECT_EQ(p1[0], 710);
    EXPECT_EQ(p1[1], 900);
    double* p2 = slider->GetPoint2Coordinate()->GetValue();
    EXPECT_EQ(p2[0], 780);
    EXPECT_EQ(tools().resolutionSliderWidget()->GetEnabled(), 0);
    EXPECT_EQ(tools().resolutionSliderWidget()->GetInteractor(), nullptr);

    // hide_cameras leaves the glyphs as they are.
    const int before = tools().cameraCount();
    window.hide_cameras();
    EXPECT_EQ(tools().cameraCount(), before);
}

// The temple ring's sixteen true cameras (640 x 480 photographs) around
// points on the temple: framed as the view frames them by default, every
// camera's glyph is a pyramid one can see, and its base stays narrower than
// the gap to the next camera.
TEST_F(Display3DFixture, TheTempleRingsCamerasAreSeenAtTheDefaultZoom)
{
    // Declares the variable parameters with the path of the file. The set is loaded from the
    // folder, so the file name is stripped again below.
    MORVEX_REQUIRE_DATASET_FILE(parameters, "templeSparseRing", "templeSR_par.txt");
    morvex::testkit::MiddleburySet set;
    ASSERT_TRUE(set.load(QFileInfo(QString::fromStdString(parameters)).path().toStdString())) << set.error();
    const int n = static_cast<int>(set.cameras.size());
    ASSERT_EQ(n, 16);
    // The temple fills about (-0.05, 0.0, -0.04) to (0.05, 0.16, 0.03).
    const Eigen::Vector3d centre(0.0, 0.08, -0.005);
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto vertices = vtkSmartPointer<vtkCellArray>::New();
    for (int i = 0; i < 200; ++i) {
        const double a = i * 2.399963;
        const double z = 1.0 - 2.0 * (i + 0.5) / 200;
        const double r = std::sqrt(1 - z * z);
        morvex::testkit::MiddleburySet::SparsePoint p;
        // An ellipsoid with half axes 0.05, 0.08 and 0.04. Here the spiral's z drives the upright
        // Y axis, which gives Y from nearly 0 to nearly 0.16, in line with the temple's extent.
        p.X = centre + Eigen::Vector3d(0.05 * r * std::cos(a), 0.08 * z, 0.04 * r * std::sin(a));
        // Each point is listed as seen by all sixteen cameras, 200 x 16 = 3200 observations. The
        // lists cameras and pixels run in parallel, so an entry must be added to both.
        for (int c = 0; c < n; ++c) {
            p.cameras.push_back(c);
            p.pixels.push_back(set.project(c, p.X));
        }
        p.bgr[0] = p.bgr[1] = p.bgr[2] = 200;
        set.points.push_back(p);
        // The same position goes into the displayed cloud, so the view is framed around the very
        // points from which the calibration is loaded.
        const vtkIdType id = points->InsertNextPoint(p.X.data());
        vertices->InsertNextCell(1, &id);
    }
    ASSERT_TRUE(set.loadWithSparsePoints(calibration)) << set.error();
    data.sparsePoints->Initialize();
    data.sparsePoints->SetPoints(points);
    data.sparsePoints->SetVerts(vertices);
    data.sparsePoints->Modified();
    window.render_sparse_points();
    window.renderCameras(true);
    window.resetCamera();
    frame();

    vtkRenderer* r = window.currentRenderer();
    const double ratio = window.devicePixelRatioF();
    ASSERT_EQ(tools().cameraCount(), n);
    for (int i = 0; i < n; ++i) {
        vtkPolyData* glyph = tools().cameraGlyph(i);
        std::vector<std::array<double, 2>> shown;
        for (vtkIdType k = 0; k < glyph->GetNumberOfPoints(); ++k) {
            double p[3];
            glyph->GetPoint(k, p);
            r->SetWorldPoint(p[0], p[1], p[2], 1.0);
            r->WorldToDisplay();
            double d[3];
            r->GetDisplayPoint(d);
            // Divided by the pixel ratio so that the 12 pixel limit means the same on a high
            // density display. The y axis is left pointing up, because only distances are
            // measured.
            shown.push_back({d[0] / ratio, d[1] / ratio});
        }
        double extent = 0.0;
        for (const auto& p : shown)
            for (const auto& q : shown)
                extent = std::max(extent, std::hypot(p[0] - q[0], p[1] - q[1]));
        EXPECT_GE(extent, 12.0) << "camera " << i << " spans " << extent << " px";

        double a[3];
        double b[3];
        glyph->GetPoint(0, a);
        glyph->GetPoint(2, b);
        const double diagonal = std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
        // Starts at infinity, so the first camera at a real distance sets it. The smallest
        // distance to another camera centre remains and is compared with the base diagonal, the
        // widest measure of the base.
        double gap = std::numeric_limits<double>::infinity();
        double c[3];
        calibration.get_camera_center(i, c);
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            double o[3];
            calibration.get_camera_center(j, o);
            // The set holds one view twice: its glyphs coincide whatever their size.
            const double apart = std::sqrt(vtkMath::Distance2BetweenPoints(c, o));
            if (apart > 1e-9)
                gap = std::min(gap, apart);
        }
        EXPECT_LT(diagonal, gap) << "camera " << i;
    }
}

} // namespace
