#ifndef HV_POISSON_COREDMESHDATA_H
#define HV_POISSON_COREDMESHDATA_H

#include "hvpoisson_export.h"

#include <vector>

namespace hv
{
namespace poisson
{

struct Point3f {
    float coords[3] = {0, 0, 0};
    float& operator[](int k) { return coords[k]; }
    float operator[](int k) const { return coords[k]; }
};

// A polygon vertex: an index into the in-core or the out-of-core points.
struct CoredVertex {
    int index = 0;
    bool inCore = false;
};

// Mesh store of the iso-surface: vertices found early (on block boundaries)
// are in-core points, the others out-of-core points. It only appends until it
// is rewound and read back once. Not thread-safe.
class HVPOISSON_EXPORT CoredMeshData
{
public:
    std::vector<Point3f> inCorePoints;

    virtual ~CoredMeshData() = default;
    virtual void rewind() = 0;
    virtual int appendOutOfCorePoint(const Point3f& p) = 0;
    virtual int appendPolygon(const std::vector<CoredVertex>& vertices) = 0;
    virtual int readOutOfCorePoint(Point3f& p) = 0;
    virtual int readPolygon(std::vector<CoredVertex>& vertices) = 0;
    virtual int outOfCorePointCount() const = 0;
    virtual int polygonCount() const = 0;
};

// In-memory store: a polygon vertex is kept as its index when in-core and as
// -index - 1 when out-of-core.
class HVPOISSON_EXPORT CoredVectorMeshData : public CoredMeshData
{
public:
    std::vector<Point3f> outOfCorePoints;
    std::vector<std::vector<int>> polygons;
    int polygonCursor = 0;
    int pointCursor = 0;

    void rewind() override { polygonCursor = pointCursor = 0; }
    int appendOutOfCorePoint(const Point3f& p) override
    {
        outOfCorePoints.push_back(p);
        return int(outOfCorePoints.size()) - 1;
    }
    int appendPolygon(const std::vector<CoredVertex>& vertices) override;
    int readOutOfCorePoint(Point3f& p) override;
    int readPolygon(std::vector<CoredVertex>& vertices) override;
    int outOfCorePointCount() const override { return int(outOfCorePoints.size()); }
    int polygonCount() const override { return int(polygons.size()); }
};

} // namespace poisson
} // namespace hv

#endif
