// Whole matcher runs on a small rendered sphere against its truth: distance
// of the published points, coverage of the visible surface and normal error;
// one against four threads; repeatability; a stop from another thread; and
// the filters removing hand-made outliers while keeping the true surface.
//
// A binary of its own: each run takes seconds.

#include "renderedscene.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/interruper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

using PMVS3::Vec4f;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// 16 cameras of 320 x 240 on one ring at 20 degrees of elevation around the
// sphere of radius 0.7; under the thread sanitizer 12 cameras of 240 x 180.
morvex::testkit::TexturedScene::Options smallRing()
{
    morvex::testkit::TexturedScene::Options o = morvex::testkit::TexturedScene::denseSphere();
    const double distance = 4.27;
    const double elevation = 20.0 * M_PI / 180.0;
    o.ringRadius = distance * std::cos(elevation);
    o.ringHeight = distance * std::sin(elevation);
    o.cameraCount = kThreadSanitizer ? 12 : 16;
    o.width = kThreadSanitizer ? 240 : 320;
    o.height = kThreadSanitizer ? 180 : 240;
    o.focal = kThreadSanitizer ? 525.0 : 700.0;
    o.featureSize = kThreadSanitizer ? 0.045 : 0.035;
    return o;
}

densetest::RenderedScene& scene()
{
    static densetest::RenderedScene shared(smallRing());
    return shared;
}

struct Figures {
    std::size_t count = 0;
    double medianDistance = 0.0;
    double coverage = 0.0;
    double medianNormalError = 0.0;
};

// Coverage: surface samples seen unoccluded by >= 3 cameras within 60
// degrees of their normal, 4 px inside each image, count as visible; one is
// covered when a published point lies within two cell footprints.
Figures measure(const densetest::RenderedScene& s, const hv::ProjectData& data, int level, int cellSize)
{
    const auto& truth = s.scene;
    Figures f;
    f.count = data.densePoints.size();
    std::vector<double> distances, normalErrors;
    std::vector<Eigen::Vector3d> points;
    for (std::size_t k = 0; k < data.densePoints.size(); ++k) {
        const cv::Point3d& P = data.densePoints[k];
        const Eigen::Vector3d X(P.x, P.y, P.z);
        points.push_back(X);
        distances.push_back(truth.surfaceDistance(X));
        const cv::Point3d& n = data.denseNormals[k];
        normalErrors.push_back(densetest::normalError(
            Vec4f(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z), 0.0f),
            truth.surfaceNormal(X)));
    }
    f.medianDistance = densetest::median(distances);
    f.medianNormalError = densetest::median(normalErrors);

    const auto& o = truth.options();
    const double distance = std::hypot(o.ringRadius, o.ringHeight);
    const double footprint = cellSize * std::pow(2.0, level) * (distance - o.size) / o.focal;
    const int samples = 3000;
    int visible = 0, covered = 0;
    for (int k = 0; k < samples; ++k) {
        // Fibonacci sphere.
        const double z = 1.0 - 2.0 * (k + 0.5) / samples;
        const double r = std::sqrt(1.0 - z * z);
        const double a = k * M_PI * (3.0 - std::sqrt(5.0));
        const Eigen::Vector3d normal(r * std::cos(a), r * std::sin(a), z);
        const Eigen::Vector3d X = o.size * normal;
        int seen = 0;
        for (std::size_t c = 0; c < truth.cameras.size(); ++c) {
            const Eigen::Vector3d toCamera = (truth.cameras[c].C - X).normalized();
            if (toCamera.dot(normal) >= std::cos(M_PI / 3.0) && truth.sees(static_cast<int>(c), X, 4.0))
                ++seen;
        }
        if (seen < 3)
            continue;
        ++visible;
        for (const Eigen::Vector3d& P : points)
            if ((P - X).norm() <= 2.0 * footprint) {
                ++covered;
                break;
            }
    }
    f.coverage = visible == 0 ? 0.0 : static_cast<double>(covered) / visible;
    return f;
}

struct RunResult {
    hv::ProjectData data;
    std::vector<int> progress;
    int level = 1;
    int cellSize = 2;
};

void runMatcher(RunResult& run, int threads, hv::util::Interruper* stop = nullptr,
                const std::function<void(int)>& onProgress = {})
{
    densetest::RenderedScene& s = scene();
    auto m = densetest::makeMatcher(s.cal.cal, 1, threads);
    run.level = m->level;
    run.cellSize = m->cellSize;
    QObject::connect(m.get(), &PMVS3::CfindMatch::percentageCompleted, [&](int v) {
        run.progress.push_back(v);
        if (onProgress)
            onProgress(v);
    });
    // The clustered form keeps normals beside the points for the truth.
    run.data.denseClustered = true;
    m->setProjectData(&run.data);
    if (stop)
        m->setInterrupt(stop);
    m->run();
}

TEST(DenseRun, FullRunMatchesTheSphereAndThreadsAgree)
{
    RunResult one, four;
    runMatcher(one, 1);
    runMatcher(four, 4);
    EXPECT_EQ(one.progress, (std::vector<int>{0, 33, 66, 99, 100}));
    const double size = scene().objectSize();
    const Figures a = measure(scene(), one.data, one.level, one.cellSize);
    const Figures b = measure(scene(), four.data, four.level, four.cellSize);
    std::cout << "threads 1: " << a.count << " points, median distance " << a.medianDistance / size * 100
              << " %, coverage " << a.coverage * 100 << " %, median normal error " << a.medianNormalError << " deg"
              << std::endl;
    std::cout << "threads 4: " << b.count << " points, median distance " << b.medianDistance / size * 100
              << " %, coverage " << b.coverage * 100 << " %, median normal error " << b.medianNormalError << " deg"
              << std::endl;
    for (const Figures& f : {a, b}) {
        EXPECT_LE(f.medianDistance, 0.003 * size);
        EXPECT_GE(f.coverage, 0.80);
        EXPECT_LE(f.medianNormalError, 10.0);
    }
    EXPECT_NEAR(static_cast<double>(b.count), static_cast<double>(a.count), 0.05 * a.count);
    EXPECT_NEAR(b.medianDistance, a.medianDistance, 0.10 * a.medianDistance);
    EXPECT_NEAR(b.coverage, a.coverage, 0.02);
}

TEST(DenseRun, TwoSingleThreadRunsAreIdentical)
{
    RunResult first, second;
    runMatcher(first, 1);
    runMatcher(second, 1);
    ASSERT_GT(first.data.densePoints.size(), 100u);
    EXPECT_EQ(first.data.densePoints, second.data.densePoints);
    EXPECT_EQ(first.data.denseNormals, second.data.denseNormals);
    EXPECT_EQ(first.data.denseColours, second.data.denseColours);
}

TEST(DenseRun, StopFromAnotherThreadEndsTheRunPromptlyAndDeliversNothing)
{
    // Raised from another thread once pass 1 has begun (after the first
    // progress value, seeding's): the run waits in its progress report until
    // the flag is up, so the stop lands before the expansion, whatever the
    // machine's load. Promptly means in work, not in seconds: the workers poll
    // before every candidate, so the run ends inside pass 1 and never reports
    // the pass's publication (33).
    hv::util::Interruper stop;
    RunResult run;
    std::mutex mutex;
    std::condition_variable changed;
    bool seeded = false, raised = false;
    std::thread stopper([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return seeded; });
        stop.interrupt();
        raised = true;
        changed.notify_all();
    });
    runMatcher(run, 2, &stop, [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        seeded = true;
        changed.notify_all();
        changed.wait(lock, [&] { return raised; });
    });
    stopper.join();
    EXPECT_EQ(run.progress, std::vector<int>{0});
    EXPECT_TRUE(run.data.densePoints.empty());
}

TEST(DenseRun, StopInPassTwoLeavesNoPointsAndTheLastProgressIsPassOnes)
{
    hv::util::Interruper stop;
    RunResult run;
    // The publication of pass 1 emits 33; the stop is raised right there, so
    // the next stop test (before pass 2's expansion) ends the run.
    runMatcher(run, 2, &stop, [&](int v) {
        if (v == 33)
            stop.interrupt();
    });
    EXPECT_EQ(run.progress, (std::vector<int>{0, 33}));
    EXPECT_TRUE(run.data.densePoints.empty());
}

TEST(DenseFilters, HandMadeOutliersGoTrueSurfacePatchesStay)
{
    densetest::RenderedScene& s = scene();
    const double size = s.objectSize();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    m->seed.run();
    m->stage = 1;
    m->expand.run();
    PMVS3::CpatchOrganizer& o = m->patchOrganizer;
    std::vector<Patch::Ppatch> all;
    o.collectNonFixedPatches(all);
    std::vector<Patch::Ppatch> truePatches;
    for (const Patch::Ppatch& p : all)
        if (s.scene.surfaceDistance(Eigen::Vector3d(p->position[0], p->position[1], p->position[2])) < 0.002 * size)
            truePatches.push_back(p);
    ASSERT_GT(truePatches.size(), 1000u);

    // Outliers copied from true patches spread over the surface: floating in
    // front with a high score, buried behind, and a tight group of 12 far
    // off the surface.
    std::vector<Patch::Ppatch> outliers;
    const auto addOutlier = [&](const Patch::Cpatch& from, const Vec4f& position) {
        Patch::Cpatch q = from;
        q.position = position;
        q.ncc = 0.95f;
        q.visibleImages.clear();
        q.visibleGrids.clear();
        o.setImagesAndCells(q, from.images);
        if (q.images.size() < 2)
            return;
        q.targetImageCount = static_cast<int>(q.images.size());
        const Patch::Ppatch shared = m->makeSharedPatch(q);
        o.addPatch(shared);
        outliers.push_back(shared);
    };
    // One single outlier per 150 true patches: each hides the true patches
    // behind it in some images, which the filters must not take for faults.
    const std::size_t singles = truePatches.size() / 150;
    const std::size_t stride = truePatches.size() / singles;
    for (std::size_t k = 0; k < singles; ++k) {
        const Patch::Cpatch& from = *truePatches[k * stride];
        const float offset = static_cast<float>((k % 2 == 0 ? 0.12 : -0.08) * size);
        addOutlier(from, Vec4f(from.position + offset * from.normal));
    }
    const Patch::Cpatch& anchor = *truePatches[truePatches.size() / 2];
    Vec4f x(0.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 0.0f, 0.0f, 0.0f);
    Patch::tangentAxes(anchor.normal, x, y);
    const float step = static_cast<float>(0.002 * size);
    for (int k = 0; k < 12; ++k)
        addOutlier(anchor, Vec4f(anchor.position + static_cast<float>(0.15 * size) * anchor.normal +
                                 static_cast<float>(k % 4) * step * x + static_cast<float>(k / 4) * step * y));
    ASSERT_GE(outliers.size(), singles / 2 + 12);

    m->filter.run();
    std::vector<Patch::Ppatch> kept;
    o.collectNonFixedPatches(kept);
    std::sort(kept.begin(), kept.end());
    const auto survives = [&](const Patch::Ppatch& p) { return std::binary_search(kept.begin(), kept.end(), p); };
    int outliersLeft = 0;
    for (std::size_t k = 0; k < outliers.size(); ++k)
        if (survives(outliers[k])) {
            ++outliersLeft;
            const Patch::Cpatch& p = *outliers[k];
            std::cout << "left: " << k << " images " << p.images.size() << " ncc " << p.ncc << " distance "
                      << s.scene.surfaceDistance(Eigen::Vector3d(p.position[0], p.position[1], p.position[2]))
                      << std::endl;
        }
    const auto trueLeft = static_cast<std::size_t>(std::count_if(truePatches.begin(), truePatches.end(), survives));
    std::cout << "outliers left " << outliersLeft << " of " << outliers.size() << ", true patches kept " << trueLeft
              << " of " << truePatches.size() << std::endl;
    EXPECT_EQ(outliersLeft, 0);
    EXPECT_GE(static_cast<double>(trueLeft), 0.95 * static_cast<double>(truePatches.size()));
}

} // namespace
