/*
 * Removes patches that do not fit their surroundings, first by how well a quadric through the
 * patch matches its neighbours, then by the size of the connected group it belongs to. For the
 * neighbour test, workers take blocks of patches from the matcher's job list and only mark
 * rejects; the calling thread removes them after the phase. The group test runs on the calling
 * thread alone: it numbers the patches through their flag, spreads labels through neighbouring
 * cells and removes the groups below a size threshold. Both work on indices into the organiser's
 * patch list, which must not be collected again in between.
 */
#include "cfilter.h"

#include "cfindmatch.h"

#include <Eigen/SVD>

#include <cmath>
#include <iostream>
#include <mutex>
#include <shared_mutex>

namespace PMVS3
{

using Patch::Cpatch;
using Patch::Ppatch;

CfilterNeighborThreadTmp::CfilterNeighborThreadTmp(Cfilter& owner) : StageWorker(owner.errors), filter(owner) {}
CfilterNeighborThreadTmp::~CfilterNeighborThreadTmp()
{
    wait();
}

void CfilterNeighborThreadTmp::run()
{
    CfindMatch& m = filter.findMatch;
    const std::vector<Ppatch>& patches = m.patchOrganizer.patches;
    const int n = static_cast<int>(patches.size());
    std::vector<Ppatch> neighbours;
    for (int job = m.takeJob(); job != -1; job = m.takeJob()) {
        // With jobUnit 100 and 250 patches there are jobs 0, 1 and 2, and the last one covers
        // patches 200 to 249.
        const int end = std::min(n, (job + 1) * m.jobUnit);
        for (int p = job * m.jobUnit; p < end; ++p) {
            int& reject = filter.rejects[static_cast<std::size_t>(p)];
            // A patch rejected in an earlier pass has already been removed and keeps that pass's
            // mark.
            if (reject != 0)
                continue;
            neighbours.clear();
            const Cpatch& patch = *patches[static_cast<std::size_t>(p)];
            m.patchOrganizer.findNeighbors(patch, neighbours, 0, 4.0f, 2, 1);
            // The mark is the pass number counted from 1, which leaves 0 to mean kept. The size
            // test comes first and spares the fit when there are too few neighbours.
            if (neighbours.size() < 6 || filter.filterQuadric(patch, neighbours) == 1)
                reject = filter.time + 1;
        }
    }
}

void Cfilter::filterNeighbor(int times)
{
    CfindMatch& m = findMatch;
    CpatchOrganizer& organizer = m.patchOrganizer;
    std::cerr << "FilterNeighbor:\t" << std::flush;
    organizer.collectPatches(1);
    if (organizer.patches.empty())
        return;
    const int n = static_cast<int>(organizer.patches.size());
    rejects.assign(static_cast<std::size_t>(n), 0);
    int removed = 0;
    // The pass counter is a member rather than a local because the workers read it to form their
    // mark.
    for (time = 0; time < times; ++time) {
        m.jobCounter = 0;
        // This phase draws from the job list, not from the counter, and the workers empty it, so
        // it is filled again for each pass.
        m.jobs.clear();
        const int jobCount = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(m.jobUnit)));
        for (int j = 0; j < jobCount; ++j)
            m.jobs.push_back(j);
        runPhase(neighborThreads);
        // Comparing with this pass's mark keeps patches from earlier passes from being removed and
        // counted a second time.
        for (int p = 0; p < n; ++p)
            if (rejects[static_cast<std::size_t>(p)] == time + 1) {
                organizer.removePatch(organizer.patches[static_cast<std::size_t>(p)]);
                ++removed;
            }
    }
    closingLine(n, removed);
}

// Returns 1 to reject and 0 to keep. The fitted height is a0*u*u + a1*v*v + a2*u*v + a3*u + a4*v,
// with no constant term, so the surface always passes through the patch's own position.
int Cfilter::filterQuadric(const Cpatch& patch, const std::vector<Ppatch>& neighbours) const
{
    const int m = static_cast<int>(neighbours.size());
    // Five coefficients are fitted and the residual is divided by m - 5, so at least six
    // neighbours are needed.
    if (m < 6 || patch.images.empty())
        return 1;
    Vec4f x(0.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 0.0f, 0.0f, 0.0f);
    Patch::tangentAxes(patch.normal, x, y);
    float h = 0.0f;
    for (const Ppatch& q : neighbours)
        h += norm4(Vec4f(q->position - patch.position));
    // Dividing the tangent offsets by the mean distance brings them near 1, so the squared and
    // linear columns of the system stay of similar size. Heights stay in world units and are
    // scaled later by unit.
    h /= static_cast<float>(m);

    std::vector<float> fx(static_cast<std::size_t>(m)), fy(fx.size()), fz(fx.size());
    Eigen::MatrixXd A(m, 5);
    Eigen::VectorXd b(m);
    for (int k = 0; k < m; ++k) {
        const Vec4f d = neighbours[static_cast<std::size_t>(k)]->position - patch.position;
        const auto s = static_cast<std::size_t>(k);
        fx[s] = dot4(d, x) / h;
        fy[s] = dot4(d, y) / h;
        fz[s] = dot4(d, patch.normal);
        const double u = fx[s], v = fy[s];
        A.row(k) << u * u, v * v, u * v, u, v;
        b(k) = fz[s];
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // Singular values at or below 1e-12 of the largest count as zero, so a
    // degenerate neighbourhood still gets coefficients to be judged by.
    svd.setThreshold(1e-12);
    const Eigen::VectorXd solution = svd.solve(b);
    float a[5];
    for (int c = 0; c < 5; ++c)
        a[c] = static_cast<float>(solution(c));

    // The pixel's world size is averaged over the first images of the patch, imageLimit of them at
    // most.
    const int count = std::min(findMatch.imageLimit, static_cast<int>(patch.images.size()));
    float unit = 0.0f;
    for (int k = 0; k < count; ++k)
        unit += findMatch.optim.getWorldUnit(patch.images[static_cast<std::size_t>(k)], patch.position);
    unit /= static_cast<float>(std::max(1, count));

    float residual = 0.0f;
    for (std::size_t s = 0; s < fx.size(); ++s) {
        const float value =
            a[0] * fx[s] * fx[s] + a[1] * fy[s] * fy[s] + a[2] * fx[s] * fy[s] + a[3] * fx[s] + a[4] * fy[s];
        residual += static_cast<float>(std::fabs(static_cast<double>(value - fz[s])) / static_cast<double>(unit));
    }
    // Dividing by m - 5 instead of m makes small neighbourhoods stricter: a summed error of 4
    // gives 4 with six neighbours but 0.4 with fifteen.
    residual /= static_cast<float>(m - 5);
    // The comparison is strict, so a residual equal to the threshold is rejected, and so is one
    // that is not a number.
    return findMatch.quadThreshold > residual ? 0 : 1;
}

void Cfilter::filterGroups()
{
    CpatchOrganizer& organizer = findMatch.patchOrganizer;
    std::cerr << "FilterGroups:\t" << std::flush;
    organizer.collectPatches(0);
    if (organizer.patches.empty())
        return;
    const int n = static_cast<int>(organizer.patches.size());
    std::vector<int> label(static_cast<std::size_t>(n), -1);
    std::vector<int> toVisit(static_cast<std::size_t>(n));
    // The flag holds the patch's index, which lets growGroup get from a patch found in a cell to
    // its label.
    for (int p = 0; p < n; ++p) {
        toVisit[static_cast<std::size_t>(p)] = p;
        organizer.patches[static_cast<std::size_t>(p)]->flag = p;
    }
    int id = -1;
    // Both lists are consumed from the front; an index into them avoids
    // quadratic erasing.
    for (const int pid : toVisit) {
        if (label[static_cast<std::size_t>(pid)] != -1)
            continue;
        ++id;
        label[static_cast<std::size_t>(pid)] = id;
        std::vector<int> group{pid};
        // growGroup appends to the list being walked, so the loop runs by index and ends when no
        // member brings in a new one.
        for (std::size_t next = 0; next < group.size(); ++next)
            growGroup(group[next], id, label, group);
    }
    // Every patch has a label by now, so the ids 0 to id index this list without gaps.
    std::vector<int> sizes(static_cast<std::size_t>(id + 1), 0);
    for (int l : label)
        ++sizes[static_cast<std::size_t>(l)];
    const int threshold = groupThreshold(n);
    std::cerr << threshold << std::endl;
    int removed = 0;
    for (int p = 0; p < n; ++p) {
        const Ppatch& patch = organizer.patches[static_cast<std::size_t>(p)];
        // Fixed patches add to the size of their group but are never removed. The threshold is 20
        // for 100000 patches and 50 for 500000.
        if (!patch->fixed && sizes[static_cast<std::size_t>(label[static_cast<std::size_t>(p)])] < threshold) {
            organizer.removePatch(patch);
            ++removed;
        }
    }
    closingLine(n, removed);
}

// Looks only at the three by three cells around the patch's cell in its first image, cut off at
// the grid's border. A patch without such a cell adds no members, though others can still reach
// it.
void Cfilter::growGroup(int pid, int id, std::vector<int>& label, std::vector<int>& toVisit) const
{
    const CpatchOrganizer& organizer = findMatch.patchOrganizer;
    const Ppatch& p = organizer.patches[static_cast<std::size_t>(pid)];
    if (p->images.empty() || p->grids.empty())
        return;
    const int i = p->images[0];
    if (i < 0 || i >= findMatch.targetImageCount)
        return;
    const auto [cx, cy] = p->grids[0];
    const int w = organizer.gridWidths[i];
    const int hgt = organizer.gridHeights[i];
    for (int y = cy - 1; y <= cy + 1; ++y) {
        if (y < 0 || y >= hgt)
            continue;
        for (int x = cx - 1; x <= cx + 1; ++x) {
            if (x < 0 || x >= w)
                continue;
            const std::size_t cell = static_cast<std::size_t>(y) * w + x;
            for (const auto* list : {&organizer.cellPatches[i][cell], &organizer.cellVisiblePatches[i][cell]})
                for (const Ppatch& q : *list) {
                    const int index = q->flag;
                    // The range test passes over patches whose flag is no index into this run's
                    // labels.
                    if (index < 0 || index >= static_cast<int>(label.size()))
                        continue;
                    if (label[static_cast<std::size_t>(index)] == -1 &&
                        findMatch.areNeighbours(*p, *q, findMatch.neighbourThreshold2)) {
                        // The label is set when the patch is queued, not when it is visited, so a
                        // patch found in several cells enters the list once.
                        label[static_cast<std::size_t>(index)] = id;
                        toVisit.push_back(index);
                    }
                }
        }
    }
}

} // namespace PMVS3
