// Whole matcher runs on real photographs with their true cameras (a binary
// of its own: the runs take seconds).

#include "renderedscene.h"

#include "common_libs/SharedData/projectdata.h"

#include <gtest/gtest.h>

namespace
{

struct BoxCase {
    const char* name;
    const char* par;
    std::vector<int> views;
    Eigen::Vector3d low, high;
};

// Middlebury rings at level 2 with the true cameras; the README's tight box
// grown by 1 mm on each side. The box is the calibration's hull and bounds
// the expansion, as the dense driver's callers set one: the photos also show
// the plate the temple stands on (y about 0.02), real surface outside the
// box, which an unbounded run reconstructs too (about 70 % of its points
// then lie in the box).
TEST(DenseRealPhotos, PointsLieInTheObjectsBox)
{
    const BoxCase cases[] = {
        {"templeSparseRing",
         "templeSR_par.txt",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {-0.073568, 0.021728, -0.012445},
         {0.028855, 0.181892, 0.062736}},
        {"dinoSparseRing",
         "dinoSR_par.txt",
         {0, 1, 2, 3, 4, 5, 6, 7},
         {-0.061897, -0.018874, -0.057845},
         {0.010897, 0.068227, 0.015495}},
    };
    for (const BoxCase& c : cases) {
        morvex::testkit::MiddleburySet set;
        ASSERT_FALSE(morvex::test::datasetFile(c.name, c.par).empty()) << c.name << " is missing (MORVEX_DATASETS)";
        ASSERT_TRUE(set.load(morvex::test::datasetsRoot() + "/" + c.name)) << set.error();
        set.select(c.views);
        const int views = static_cast<int>(c.views.size());
        ASSERT_TRUE(set.makeSparsePoints()) << set.error();
        densetest::Calibration cal;
        ASSERT_TRUE(set.loadWithSparsePoints(cal.cal));
        // Sparse points shared by neighbouring views: a view pair needs 32.
        std::vector<int> shared(c.views.size(), 0);
        for (const auto& p : set.points)
            for (int a = 0; a < views; ++a)
                shared[a] += std::count(p.cameras.begin(), p.cameras.end(), a) > 0 &&
                             std::count(p.cameras.begin(), p.cameras.end(), (a + 1) % views) > 0;
        std::cout << c.name << " sparse points shared by views k, k+1:";
        for (int n : shared)
            std::cout << ' ' << n;
        std::cout << std::endl;

        const Eigen::Vector3d low = c.low.array() - 0.001, high = c.high.array() + 0.001;
        float hullLow[3], hullHigh[3];
        for (int a = 0; a < 3; ++a) {
            hullLow[a] = static_cast<float>(low[a]);
            hullHigh[a] = static_cast<float>(high[a]);
        }
        cal.cal.set_hull_limits(hullLow, hullHigh);
        hv::ProjectData data;
        data.denseClustered = true;
        auto m = densetest::makeMatcher(cal.cal, 2, 2);
        m->useHullBound = true;
        m->setProjectData(&data);
        m->run();
        std::size_t inside = 0;
        for (const cv::Point3d& P : data.densePoints) {
            const Eigen::Vector3d X(P.x, P.y, P.z);
            inside += (X.array() >= low.array()).all() && (X.array() <= high.array()).all();
        }
        const std::size_t n = data.densePoints.size();
        const double fraction = n == 0 ? 0.0 : static_cast<double>(inside) / n;
        std::cout << c.name << " level 2: " << n << " points, " << fraction * 100 << " % in the grown box" << std::endl;
        if (std::string(c.name) == "templeSparseRing") {
            EXPECT_GE(n, 1000u);
        }
        if (n > 0) {
            EXPECT_GE(fraction, 0.98) << c.name;
        }
    }
}

} // namespace
