// The mesher's parallel loops: the same output for every thread count and on
// every run, and callers from two threads at once wait for each other.

#include "meshertestsupport.h"

#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <thread>

using namespace poissontest;

namespace
{

// Compares with exact equality and no tolerance, point by point and corner by corner, so the same
// surface with its points or cells in another order counts as different. A NaN coordinate also
// fails, since it is unequal to itself.
bool sameMesh(vtkPolyData* a, vtkPolyData* b)
{
    // Equal counts are settled first because the loops below use indices counted on a to read b.
    if (a->GetNumberOfPoints() != b->GetNumberOfPoints() || a->GetNumberOfCells() != b->GetNumberOfCells())
        return false;
    for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i) {
        double p[3], q[3];
        a->GetPoint(i, p);
        b->GetPoint(i, q);
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
            return false;
    }
    vtkNew<vtkIdList> ia, ib;
    for (vtkIdType c = 0; c < a->GetNumberOfCells(); ++c) {
        a->GetCellPoints(c, ia);
        b->GetCellPoints(c, ib);
        if (ia->GetNumberOfIds() != ib->GetNumberOfIds())
            return false;
        for (vtkIdType k = 0; k < ia->GetNumberOfIds(); ++k)
            if (ia->GetId(k) != ib->GetId(k))
                return false;
    }
    return true;
}

} // namespace

TEST(PoissonMesher, SameOutputForEveryThreadCountAndConcurrentCallersWait)
{
    const OrientedSamples s = torus(8000, 51);
    hv::PoissonMesher::Parameters p = depth(6);
    // Each call builds its own mesher, so the two concurrent calls below share no mesher object.
    auto run = [&](vtkPolyData* out) {
        hv::PoissonMesher mesher(p);
        mesher.setPointsAndNormals(s.points, s.normals);
        mesher.computeMesh();
        mesher.getMesh(out);
    };
    vtkNew<vtkPolyData> one, eight, again, first, second;
    hv::util::TaskPool::setThreadCount(1);
    run(one);
    hv::util::TaskPool::setThreadCount(8);
    run(eight);
    run(again);
    // Two empty meshes would compare equal, so this makes sure there is a real surface to compare.
    ASSERT_GT(one->GetNumberOfCells(), 1000);
    EXPECT_TRUE(sameMesh(eight, again)) << "run to run with 8 threads";
    EXPECT_TRUE(sameMesh(one, eight)) << "1 and 8 threads";
    // Two callers at once: the second waits for the first.
    std::thread a([&] { run(first); });
    std::thread b([&] { run(second); });
    // Both threads must end before their meshes are read and before the thread count changes
    // again.
    a.join();
    b.join();
    hv::util::TaskPool::setThreadCount(0);
    EXPECT_TRUE(sameMesh(first, eight));
    EXPECT_TRUE(sameMesh(second, eight));
}
