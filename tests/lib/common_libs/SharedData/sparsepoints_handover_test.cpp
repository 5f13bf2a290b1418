// The project loader rebuilds the sparse cloud on its own thread while the
// project data's thread may be drawing it: the loader must hand a new cloud
// over and never empty or refill the one the view holds.
#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "testkit/ringscene.h"

#include <QCoreApplication>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(SparsePointsHandOver, RebuildingTheCloudNeverChangesTheOneTheViewHolds)
{
    int argc = 1;
    char name[] = "sparsepoints_handover_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    hv::ProjectData data;
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    morvex::testkit::RingScene scene(4, 3000);
    ASSERT_TRUE(scene.load(calibration));
    data.setCalibrationInfo(&calibration);
    const vtkIdType points = calibration.get_point_count();
    ASSERT_GT(points, 0);
    data.updateSparsePoints();

    constexpr int kLoads = 200;
    std::atomic<bool> loading{true};
    std::thread loader([&] {
        for (int i = 0; i < kLoads; ++i)
            data.updateSparsePoints();
        loading = false;
    });

    // The project data's thread draws: it takes the current cloud, reads it
    // through, lets it go, and releases what the loader retired.
    int draws = 0;
    int faults = 0;
    while (loading) {
        const vtkSmartPointer<vtkPolyData> cloud = data.sparsePointsSnapshot();
        vtkDataArray* colours = cloud->GetCellData()->GetScalars();
        if (cloud->GetNumberOfPoints() != points || cloud->GetNumberOfVerts() != points || !colours ||
            colours->GetNumberOfTuples() != points) {
            ++faults;
        } else {
            double sum = 0.0;
            for (vtkIdType i = 0; i < points; ++i)
                sum += cloud->GetPoint(i)[2] + colours->GetComponent(i, 0);
            if (!(sum == sum))
                ++faults;
        }
        Q_EMIT data.has_new_data_to_render_sparse();
        QCoreApplication::sendPostedEvents();
        ++draws;
    }
    loader.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(draws, 0);

    // The last cloud is whole, and the retired ones go with the next release.
    vtkWeakPointer<vtkPolyData> current = data.sparsePointsSnapshot().Get();
    EXPECT_EQ(current->GetNumberOfPoints(), points);
    data.updateSparsePoints();
    EXPECT_TRUE(current);
    Q_EMIT data.has_new_data_to_render_sparse();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(current);
    EXPECT_EQ(data.sparsePointsSnapshot()->GetNumberOfPoints(), points);
}
