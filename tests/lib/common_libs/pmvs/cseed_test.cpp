// Seeding on a rendered sphere against its truth, the seeding rules and the
// repeatability of runs.

#include "renderedscene.h"

#include "common_libs/pmvs/cdetectfeatures.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using densetest::RenderedScene;
using PMVS3::CfindMatch;

std::vector<Patch::Ppatch> seeded(CfindMatch& m)
{
    m.seed.run();
    std::vector<Patch::Ppatch> out;
    m.patchOrganizer.collectNonFixedPatches(out);
    return out;
}

struct Accuracy {
    double medianDistance;
    double medianNormalError;
};

Accuracy accuracy(const RenderedScene& s, const std::vector<Patch::Ppatch>& patches)
{
    std::vector<double> d, a;
    for (const auto& p : patches) {
        const Eigen::Vector3d X(p->position[0], p->position[1], p->position[2]);
        d.push_back(s.scene.surfaceDistance(X));
        a.push_back(densetest::normalError(p->normal, s.scene.surfaceNormal(X)));
    }
    return {densetest::median(d), densetest::median(a)};
}

TEST(Seeding, PatchesLieOnTheRenderedSurface)
{
    RenderedScene& s = RenderedScene::sphere();
    auto m = densetest::makeMatcher(s.cal.cal, 1, 2);
    const auto patches = seeded(*m);
    ASSERT_GT(patches.size(), 100u);
    const Accuracy acc = accuracy(s, patches);
    std::cout << "patches " << patches.size() << " median distance " << acc.medianDistance / s.objectSize()
              << " of the size, median normal error " << acc.medianNormalError << " deg" << std::endl;
    {
        std::vector<std::pair<double,double>> rows;
        for (const auto& p : patches) {
            const Eigen::Vector3d X(p->position[0], p->position[1], p->position[2]);
            const Eigen::Vector3d n = s.scene.surfaceNormal(X);
            const double graze = std::acos((s.scene.cameras[p->images[0]].C - X).normalized().dot(n)) * 180 / M_PI;
            rows.push_back({graze, densetest::normalError(p->normal, n)});
        }
        std::sort(rows.begin(), rows.end());
        int shown = 0;
        for (const auto& p : patches) {
            const Eigen::Vector3d X(p->position[0], p->position[1], p->position[2]);
            const Eigen::Vector3d n = s.scene.surfaceNormal(X);
            if (densetest::normalError(p->normal, n) < 30 || shown++ > 5) continue;
            std::cout << "bad patch ncc " << p->ncc << " dist " << s.scene.surfaceDistance(X) << " err " << densetest::normalError(p->normal, n) << " images:";
            for (int c : p->images) {
                const Eigen::Vector3d r = (s.scene.cameras[c].C - X).normalized();
                std::cout << " " << c << "(true " << std::acos(r.dot(n))*180/M_PI << " patch " << std::acos(r.dot(Eigen::Vector3d(p->normal[0],p->normal[1],p->normal[2])))*180/M_PI << " sees " << s.scene.sees(c, s.scene.surfaceNormal(X)*0.5) << ")";
            }
            std::cout << std::endl;
        }
        for (std::size_t i = 0; i < rows.size(); i += rows.size() / 20)
            std::cout << "graze " << rows[i].first << " err " << rows[i].second << " images " << std::endl;
    }
    EXPECT_LE(acc.medianDistance, 0.001 * s.objectSize());
    EXPECT_LE(acc.medianNormalError, 5.0);
}

} // namespace
