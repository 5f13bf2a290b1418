/*
 * Checks a Z-order nearest-neighbour index against an exhaustive scan, plus the two pieces beneath
 * it: the Z-order comparison and the bounded queue of best candidates. The random and line-shaped
 * clouds both go through one helper, which builds a fresh index per query and compares its answer
 * with sorted distances. The last two tests drive the comparison and the queue directly with
 * hand-picked values.
 */
#include "common_libs/pmvs/zorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

namespace
{

using Cloud = std::vector<std::array<float, 3>>;

// Needs k no larger than the cloud, since the first k sorted distances are read. Squared distances
// must match exactly, with no tolerance.
void expectBruteForce(const Cloud& cloud, const std::array<float, 3>& q, int k)
{
    std::vector<const float*> pointers;
    for (const auto& p : cloud)
        pointers.push_back(p.data());
    CMVS::ZOrderIndex index;
    index.build(pointers.data(), static_cast<int>(cloud.size()));
    std::vector<int> ids;
    std::vector<double> distances;
    index.findNearest(q.data(), k, ids, distances);
    std::vector<double> truth;
    for (const auto& p : cloud) {
        double d = 0;
        for (int a = 0; a < 3; ++a)
            d += (double(p[a]) - double(q[a])) * (double(p[a]) - double(q[a]));
        truth.push_back(d);
    }
    std::sort(truth.begin(), truth.end());
    ASSERT_EQ(static_cast<int>(ids.size()), k);
    for (int i = 0; i < k; ++i) {
        EXPECT_EQ(distances[i], truth[i]) << "rank " << i;
        // Tied points may come back in any order, so ids are checked through the distance of the
        // point they name, not against a fixed list.
        const auto& p = cloud[ids[i]];
        double d = 0;
        for (int a = 0; a < 3; ++a)
            d += (double(p[a]) - double(q[a])) * (double(p[a]) - double(q[a]));
        EXPECT_EQ(d, distances[i]);
    }
}

TEST(ZOrderIndex, AgreesWithBruteForce)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> wide(-50.0f, 50.0f), small(-0.01f, 0.01f), positive(0.0f, 3.0f);
    const int n = 700;
    // All generators draw from the one seeded engine by reference, so reordering entries or adding
    // draws changes the later clouds.
    const std::vector<std::pair<const char*, std::function<std::array<float, 3>()>>> clouds = {
        {"uniform mixed sign",
         [&] {
             return std::array<float, 3>{wide(random), wide(random), wide(random)};
         }},
        {"positive",
         [&] {
             return std::array<float, 3>{positive(random), positive(random), positive(random)};
         }},
        {"clustered",
         [&] {
             const float c = (random() % 4) * 10.0f;
             return std::array<float, 3>{c + small(random), c + small(random), -c + small(random)};
         }},
        {"duplicates",
         [&] {
             // Only nine positions exist for 700 points, so many distances tie.
             return std::array<float, 3>{float(random() % 3), float(random() % 3), 0.5f};
         }},
    };
    for (const auto& [name, make] : clouds) {
        SCOPED_TRACE(name);
        Cloud cloud;
        for (int i = 0; i < n; ++i)
            cloud.push_back(make());
        for (int k : {1, 7, 50, n}) {
            expectBruteForce(cloud, make(), k);
            expectBruteForce(cloud, cloud[random() % n], k); // a stored point
        }
    }
}

TEST(ZOrderIndex, WindowAtBothEndsAndStoredQuery)
{
    Cloud cloud;
    for (int i = 0; i < 40; ++i)
        cloud.push_back({float(i), 0.0f, 0.0f});
    expectBruteForce(cloud, cloud.front(), 5);
    expectBruteForce(cloud, cloud.back(), 5);
    // Outside the range on either side, the neighbours all lie one way: from -100 they are 0, 1
    // and 2, at squared distances 10000, 10201 and 10404.
    expectBruteForce(cloud, {-100.0f, 0.0f, 0.0f}, 3);
    expectBruteForce(cloud, {1e6f, 0.0f, 0.0f}, 3);
}

TEST(ZOrderIndex, MixedSignsOrderByValue)
{
    // The sign of x must decide: -1 sorts before 0.25 although a has the larger y and z.
    CMVS::ZCoordinate a[3] = {CMVS::ZCoordinate::of(-1.0f), CMVS::ZCoordinate::of(5.0f), CMVS::ZCoordinate::of(5.0f)};
    CMVS::ZCoordinate b[3] = {CMVS::ZCoordinate::of(0.25f), CMVS::ZCoordinate::of(0.0f), CMVS::ZCoordinate::of(0.0f)};
    EXPECT_TRUE(CMVS::ZOrderIndex::lessZOrder(a, b));
    EXPECT_FALSE(CMVS::ZOrderIndex::lessZOrder(b, a));
}

TEST(NearestQueue, KeepsTheSmallest)
{
    CMVS::NearestQueue queue(2);
    EXPECT_TRUE(queue.offer(3.0, 0));
    EXPECT_TRUE(queue.offer(1.0, 1));
    EXPECT_FALSE(queue.offer(3.0, 2)); // not strictly smaller
    // The queue is full with 3 and 1, so 2 displaces 3, and draining gives ascending distances.
    EXPECT_TRUE(queue.offer(2.0, 3));
    std::vector<int> ids;
    std::vector<double> d;
    queue.drain(ids, d);
    EXPECT_EQ(ids, (std::vector<int>{1, 3}));
    EXPECT_EQ(d, (std::vector<double>{1.0, 2.0}));
}

} // namespace
