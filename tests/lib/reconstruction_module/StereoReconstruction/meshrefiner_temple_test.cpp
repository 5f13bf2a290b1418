// The hull mesh and the surface refinement with the real dense stereo engine
// on the templeSparseRing photographs and their true cameras.

#include "reconstruction_module/StereoReconstruction/meshrefinerthread.h"

#include "common_libs/SharedData/contextdata.h"
#include "support/datasets.h"
#include "testkit/hullproject.h"
#include "testkit/polydatamesh.h"
#include "testkit/surfacesamples.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"
#include "three-D-module/model/reconstructedmodel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <vtkIdList.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{

using morvex::testkit::inspect;
using morvex::testkit::intersectionOverUnion;
using morvex::testkit::triangleMeshOf;

// The argument storage is static because QCoreApplication refers to it for as long as it lives,
// and a second instance is not allowed.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_temple_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The mesh's image in camera c: its triangles filled.
cv::Mat silhouetteOf(vtkPolyData* mesh, const Calibration_Info& calibration, int c, cv::Size size)
{
    cv::Mat out(size, CV_8U, cv::Scalar(0));
    auto ids = vtkSmartPointer<vtkIdList>::New();
    std::vector<cv::Point> corners(3);
    for (vtkIdType cell = 0; cell < mesh->GetNumberOfCells(); ++cell) {
        mesh->GetCellPoints(cell, ids);
        // Only triangles fit the three corners; other cells are left out of the image.
        if (ids->GetNumberOfIds() != 3)
            continue;
        for (int k = 0; k < 3; ++k) {
            double p[3];
            mesh->GetPoint(ids->GetId(k), p);
            Eigen::Vector2d u;
            calibration.projectPointU(Eigen::Vector3d(p[0], p[1], p[2]), c, u);
            // Rounded to the nearest pixel, so an outline may be off by about half a pixel.
            // Corners outside the image are allowed, as the fill is clipped to it.
            corners[static_cast<std::size_t>(k)] =
                cv::Point(static_cast<int>(std::lround(u.x())), static_cast<int>(std::lround(u.y())));
        }
        cv::fillConvexPoly(out, corners, cv::Scalar(255));
    }
    return out;
}

TEST(TempleRefinement, HullMeshFitsTheMasksAndRefinementMovesItOntoTheDenseCloud)
{
    ensureApplication();
    MORVEX_REQUIRE_DATASET_FILE(parameters, "templeSparseRing", "templeSR_par.txt");
    morvex::testkit::SetHullProject p;
    // The photographs are looked up in the folder of the parameter file. The two triples are
    // opposite corners of the box around the temple, lower one first.
    ASSERT_TRUE(p.open(QFileInfo(QString::fromStdString(parameters)).absolutePath().toStdString(),
                       {-0.073568, 0.021728, -0.012445}, {0.028855, 0.181892, 0.062736}, 0.05, 100, 3))
        << p.error();

    hv::ReconstructedModel model;
    model.setProjectData(&p.data);
    // Grid and cube side come from the opened project, so they match the hull points handed over
    // below.
    model.setVoxelGridDimensions(p.divisions[0], p.divisions[1], p.divisions[2]);
    model.setVoxelSideLengths(p.voxelSide, p.voxelSide, p.voxelSide);
    model.setVisualHullPoints(p.data.visualHullPoints);
    model.start();
    ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(300000)));
    ASSERT_TRUE(model.lastRunSucceeded());
    // Kept until the end, where the refined mesh is measured against it.
    vtkSmartPointer<vtkPolyData> hull = p.data.visualHullSurfaceSnapshot();
    const auto hullReport = inspect(triangleMeshOf(hull));
    // The hull has to be a sound surface before refinement: no open border, no edge shared by more
    // than two faces, and a consistent winding.
    EXPECT_TRUE(hullReport.closed);
    EXPECT_TRUE(hullReport.edgeManifold);
    EXPECT_TRUE(hullReport.oriented);
    const int views = p.calibration->get_cam_count();
    for (int c = 0; c < views; ++c) {
        const cv::Mat& mask = p.mask(c);
        // Each mask is turned into 0 and 255 to match the drawn image. Overlap is the shared area
        // over the joint area, so both missing and surplus parts lower it: 85 shared pixels out of
        // 100 joint ones just pass.
        const double iou = intersectionOverUnion(silhouetteOf(hull, *p.calibration, c, mask.size()), mask > 0);
        EXPECT_GE(iou, 0.85) << "view " << c;
    }

    ContextData context;
    // "Laplacian": the mild smoothing, so that the surface can follow the
    // cloud's detail. The default windowed-sinc filter is a low-pass strong
    // enough to keep the temple's columns round (the bench reports both).
    context.refinementSettings.smoothingFilter = 0;
    hv::MeshRefinerThread thread;
    // The thread works on the objects inside p and on context, so both must stay alive until it
    // has finished.
    thread.setCalibration(p.calibration.get());
    thread.setSharedData(&p.data);
    thread.setProjectInfo(&p.info);
    thread.setProjectData(&p.data);
    thread.setContextData(&context);
    // Settings and resets belong before the start, while no other thread is reading them.
    context.refinementStop.reset();
    thread.resetIterations();
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(900000)));
    ASSERT_TRUE(thread.lastRunSucceeded());
    ASSERT_TRUE(p.data.densePointsValid);
    vtkSmartPointer<vtkPolyData> refined = p.data.optimizedMeshSnapshot();
    // Moving the vertices must not tear the surface, so it is checked again for open borders and
    // bad edges.
    const auto refinedReport = inspect(triangleMeshOf(refined));
    EXPECT_TRUE(refinedReport.closed);
    EXPECT_TRUE(refinedReport.edgeManifold);

    const auto inside = p.densePointsInBox();
    // Enough points for the medians to mean something; with an empty cloud there would be nothing
    // to compare.
    ASSERT_GT(inside.size(), 1000u);
    // Distances run from the cloud to each mesh, over the same points. Parts of the surface that
    // no dense point lies near therefore do not count against either mesh.
    const double toHull = morvex::testkit::medianDistanceToMesh(hull, inside);
    const double toRefined = morvex::testkit::medianDistanceToMesh(refined, inside);
    std::cout << " dense points in the box: " << inside.size() << ", median distance to the hull mesh " << toHull
              << ", to the refined mesh " << toRefined << std::endl;
    // The median must at least halve: a hull at 0.001 from the cloud calls for a refined mesh at
    // 0.0005 or closer. A mesh left where it was would fail.
    EXPECT_LE(toRefined, 0.5 * toHull);
}

} // namespace
