// The project loader and the alignment rebuild the sparse cloud on their own
// threads while the project data's thread may be drawing it: they must hand a
// new cloud over and never empty or refill the one the view holds.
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
#include <functional>
#include <thread>
#include <vector>

namespace
{

// The project data's thread draws while `replace` runs 200 times on another
// thread: it takes the current cloud, reads it through, lets it go, and
// releases what was retired. Returns the number of clouds found incomplete.
int readWhileReplacing(hv::ProjectData& data, vtkIdType points, const std::function<void()>& replace)
{
    constexpr int kReplacements = 200;
    std::atomic<bool> replacing{true};
    std::thread worker([&] {
        for (int i = 0; i < kReplacements; ++i)
            replace();
        replacing = false;
    });
    int draws = 0;
    int faults = 0;
    while (replacing) {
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
    worker.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(draws, 0);
    return faults;
}

struct App {
    int argc = 1;
    char name[32] = "sparsepoints_handover_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

} // namespace

TEST(SparsePointsHandOver, RebuildingTheCloudNeverChangesTheOneTheViewHolds)
{
    App app;
    hv::ProjectData data;
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    morvex::testkit::RingScene scene(4, 3000);
    ASSERT_TRUE(scene.load(calibration));
    data.setCalibrationInfo(&calibration);
    const vtkIdType points = calibration.get_point_count();
    ASSERT_GT(points, 0);
    data.updateSparsePoints();

    EXPECT_EQ(readWhileReplacing(data, points, [&] { data.updateSparsePoints(); }), 0);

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

// The alignment publishes its growing cloud from its worker.
TEST(SparsePointsHandOver, PublishingFromTheAlignmentNeverChangesTheOneTheViewHolds)
{
    App app;
    hv::ProjectData data;
    constexpr int kPoints = 3000;
    std::vector<cv::Point3f> cloud;
    std::vector<int> colours;
    for (int i = 0; i < kPoints; ++i) {
        cloud.emplace_back(0.001f * i, 0.5f, 1.0f - 0.0002f * i);
        colours.insert(colours.end(), {i % 256, 128, 255 - i % 256});
    }
    data.setSparsePoints(cloud, colours);
    ASSERT_EQ(data.sparsePointsSnapshot()->GetNumberOfPoints(), kPoints);

    EXPECT_EQ(readWhileReplacing(data, kPoints, [&] { data.setSparsePoints(cloud, colours); }), 0);
    EXPECT_EQ(data.sparsePointsSnapshot()->GetNumberOfPoints(), kPoints);
}
