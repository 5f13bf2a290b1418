// The photo-consistency optimiser: sampling rules, scores on a rendered
// sphere, refinement from perturbed starts, image selection and
// verification.

#include "renderedscene.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using densetest::RenderedScene;
using densetest::direction4;
using densetest::point4;
using PMVS3::CfindMatch;
using PMVS3::Vec4f;

// A patch on the true surface seen by the cameras of the sparse point,
// prepared by the optimiser from its first camera.
struct TruePatch {
    Patch::Cpatch patch;
    Eigen::Vector3d X;
    Eigen::Vector3d n;
};

std::vector<TruePatch> truePatches(const RenderedScene& s, CfindMatch& m, std::size_t count)
{
    std::vector<TruePatch> out;
    for (std::size_t i = 0; i < s.points.size() && out.size() < count; i += 3) {
        const auto& p = s.points[i];
        TruePatch t;
        t.X = p.surface;
        t.n = s.scene.surfaceNormal(p.surface);
        t.patch.position = point4(t.X);
        t.patch.normal = direction4(t.n);
        // The camera that sees the point most frontally as reference.
        int best = p.cameras[0];
        double bestDot = -1;
        for (int c : p.cameras) {
            const double d = (s.scene.cameras[c].C - t.X).normalized().dot(t.n);
            if (d > bestDot) {
                bestDot = d;
                best = c;
            }
        }
        t.patch.images = {best};
        m.optim.addCandidateImages(t.patch);
        m.optim.sortImagesByUnit(t.patch);
        if (static_cast<int>(t.patch.images.size()) < m.minImageCount)
            continue;
        m.patchOrganizer.setScales(t.patch);
        out.push_back(t);
    }
    return out;
}

TEST(OptimiserOnTruth, DebugRefineFromTruth)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 1);
    auto patches = truePatches(s, *m, 60);
    ASSERT_GT(patches.size(), 20u);
    std::vector<double> d, a, ncc, nccOff;
    for (auto& t : patches) {
        ncc.push_back(m->optim.computeMeanNCC(t.patch.position, t.patch.normal, t.patch.images));
        Patch::Cpatch q = t.patch;
        m->optim.refinePatch(q, 0, 100);
        if (q.images.empty())
            continue;
        const Eigen::Vector3d X(q.position[0], q.position[1], q.position[2]);
        d.push_back(s.scene.surfaceDistance(X));
        a.push_back(densetest::normalError(q.normal, s.scene.surfaceNormal(X)));
    }
    std::cout << "truth ncc median " << densetest::median(ncc) << " refined distance " << densetest::median(d)
              << " normal " << densetest::median(a) << " of " << d.size() << std::endl;
}

} // namespace
