/*
 * Turns a wanted edge length into one that the surface's area can support, then remeshes a soup
 * copy of the surface and writes it back. The area and the mean edge length drive the choice: a
 * triangle count is predicted from the length, and the length is moved when the count falls
 * outside the limits. Large surfaces go through the slab remesher first, with the whole-surface
 * remesher as fallback. load_mesh() has to come before remesh(), and the loaded surface must still
 * exist when remesh() runs.
 */
#include "graphitesurfaceremesher.h"

#include "internal/isotropicremesher.h"
#include "internal/meshlog.h"
#include "internal/slabremesher.h"
#include "internal/trianglesoup.h"
#include "ogf/surface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>
#include <thread>

namespace hv
{

namespace
{
// Area of an equilateral triangle of side L is 0.433 L^2.
constexpr double equilateralArea = 0.4330127018922193;
// These bounds shape the automatic length only; the caller's min_triangles and max_triangles are
// applied afterwards and have the last word.
constexpr double autoMinTriangles = 5000.0;
constexpr double autoMaxTriangles = 150000.0;
// Above this many faces a surface is remeshed in slabs when more than one thread may run.
constexpr std::size_t slabFaces = 200000;

// Solves count = area / (0.433 L^2) for L. An area of 4330.127 and a count of 10000 give L = 1.
// The count must be above zero, as it is a divisor.
double lengthForCount(double area, double count)
{
    return std::sqrt(area / (equilateralArea * count));
}
} // namespace

struct GraphiteSurfaceRemesher::Impl {
    RemeshingParameters params;
    OGF::Surface* surface = nullptr;
    // Written only after a successful run, so a failed remesh() leaves the earlier length in
    // place.
    double used = 0.0;
    std::string report;
};

GraphiteSurfaceRemesher::GraphiteSurfaceRemesher() : d_(new Impl) {}

GraphiteSurfaceRemesher::~GraphiteSurfaceRemesher() = default;

RemeshingParameters GraphiteSurfaceRemesher::get_params() const
{
    return d_->params;
}

void GraphiteSurfaceRemesher::set_params(const RemeshingParameters& params)
{
    RemeshingParameters p = params;
    p.iterations = std::clamp(p.iterations, 1, 10);
    p.relaxation_steps = std::clamp(p.relaxation_steps, 0, 5);
    // NaN would pass through std::clamp unchanged, so any non-finite angle becomes 0 instead.
    p.feature_angle_deg = std::isfinite(p.feature_angle_deg) ? std::clamp(p.feature_angle_deg, 0.0, 180.0) : 0.0;
    p.min_triangles = std::max(1, p.min_triangles);
    // Needs min_triangles already clamped. When the limits cross, the minimum wins: 500 and 100
    // become 500 and 500.
    p.max_triangles = std::max(p.min_triangles, p.max_triangles);
    p.max_threads = std::max(0, p.max_threads);
    d_->params = p;
}

void GraphiteSurfaceRemesher::load_mesh(OGF::Surface* surface)
{
    d_->surface = surface;
}

double GraphiteSurfaceRemesher::used_edge_length() const
{
    return d_->used;
}

std::string GraphiteSurfaceRemesher::report() const
{
    return d_->report;
}

bool GraphiteSurfaceRemesher::remesh()
{
    internal::MeshLog log("remesh");
    if (!d_->surface) {
        log.warn("no surface loaded");
        return false;
    }
    OGF::Surface& surface = *d_->surface;
    if (surface.nb_facets() == 0) {
        log.warn("the surface has no facet");
        return false;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        internal::TriangleSoup soup;
        internal::mapToSoup(surface, soup);
        // Done before any measuring, because a single NaN or infinite coordinate would spread into
        // the area and from there into the edge length.
        for (const OGF::Point3d& p : soup.points)
            if (!internal::isFinite(p)) {
                log.warn("a coordinate is not finite");
                return false;
            }
        double area = 0.0;
        for (const auto& t : soup.triangles)
            area += 0.5 * (soup.points[t[1]] - soup.points[t[0]]).cross(soup.points[t[2]] - soup.points[t[0]]).length();
        const double mean = surface.mean_edge_length();
        // The negated form also rejects NaN, for which area <= 0.0 would be false. Both values are
        // used below as divisors or as the starting length.
        if (!(area > 0.0) || !(mean > 0.0)) {
            log.warn("the surface has no area");
            return false;
        }

        const RemeshingParameters& p = d_->params;
        double L = p.target_edge_length;
        // Zero, negative and non-finite targets all ask for the automatic length. With an area of
        // 433.0127 and a mean edge of 1 the prediction is 1000 triangles, below 5000, so L drops
        // to sqrt(0.2), about 0.447.
        if (!(std::isfinite(L) && L > 0.0)) {
            L = mean;
            const double predicted = area / (equilateralArea * L * L);
            if (predicted < autoMinTriangles)
                L = lengthForCount(area, autoMinTriangles);
            else if (predicted > autoMaxTriangles)
                L = lengthForCount(area, autoMaxTriangles);
        }
        // A target far below the mesh's scale would run for hours; far above it, to nothing.
        const double predicted = area / (equilateralArea * L * L);
        // The count goes with 1 / L^2, so halving the edge gives four times the triangles. An area
        // of 433012.7 with L = 0.5 predicts 4,000,000; a maximum of 1,000,000 raises L to 1. One
        // branch is enough, since set_params() keeps the maximum at or above the minimum.
        if (predicted > p.max_triangles) {
            const double moved = lengthForCount(area, p.max_triangles);
            log.warn("target edge " + std::to_string(L) + " predicts " + std::to_string(predicted) +
                     " triangles; raised to " + std::to_string(moved));
            L = moved;
        } else if (predicted < p.min_triangles) {
            const double moved = lengthForCount(area, p.min_triangles);
            log.warn("target edge " + std::to_string(L) + " predicts " + std::to_string(predicted) +
                     " triangles; lowered to " + std::to_string(moved));
            L = moved;
        }

        const std::size_t facesIn = soup.triangles.size();
        // hardware_concurrency() may return 0 when the number is unknown; that counts as one
        // thread.
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        // A max_threads of 0 leaves the choice to the hardware, still capped at 8: 16 hardware
        // threads give 8 workers, or 4 if max_threads is 4.
        const int workers = std::min({hardware, 8, p.max_threads > 0 ? p.max_threads : hardware});
        int slabs = 0;
        if (facesIn > slabFaces && workers > 1) {
            if (internal::remeshInSlabs(soup, p, L, workers))
                slabs = workers;
            else
                log.warn("remeshing in slabs failed; remeshing the whole surface");
        }
        // Zero slabs means that slabs were not tried or did not succeed. The fallback works on the
        // same soup, so it relies on a failed slab run leaving the input there.
        if (slabs == 0 && !internal::remeshSoup(soup, p, L)) {
            log.warn("the surface is not a valid polygon mesh");
            return false;
        }
        // Checked before the write-back, so that an empty result does not wipe the caller's
        // surface.
        if (soup.triangles.empty()) {
            log.warn("remeshing left no triangle");
            return false;
        }
        // The first change to the caller's surface; each earlier return leaves it untouched.
        internal::soupToMap(soup, surface);
        d_->used = L;
        std::ostringstream r;
        r << "target " << L << " (mean edge in " << mean << "), faces " << facesIn << " -> " << soup.triangles.size()
          << (slabs > 0 ? ", in " + std::to_string(slabs) + " slabs" : std::string()) << ", "
          << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
        d_->report = r.str();
        return true;
    } catch (const std::exception& e) {
        log.warn(std::string("failed: ") + e.what());
        return false;
    }
}

} // namespace hv
