/*
 * Collects points and polygons in flat arrays, then turns them into half-edge arrays and hands
 * those to the map in one go. A small state machine (Idle, Surface, Facet) gates each call, so
 * begin_surface() must come first and vertices can be added only between facets. Facets are
 * checked as they are closed, and end_surface() first tries to build them as given. Only when that
 * fails does it orient and split the input, then drop whatever still blocks a manifold build.
 */
#include "mapbuilder.h"

#include "map.h"

#include "internal/cgalsoup.h"
#include "internal/meshlog.h"
#include "internal/polygonlist.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <string>

namespace OGF
{

using hv::internal::HalfedgeArrays;
using hv::internal::PolygonList;

MapBuilder::MapBuilder(Map* map) : map_(map) {}

MapBuilder::~MapBuilder() = default;

void MapBuilder::begin_surface()
{
    if (!map_ || state_ != State::Idle)
        return;
    // The map is emptied already here, so its old content is gone even if end_surface() is never
    // called.
    map_->clear();
    points_.clear();
    ids_.clear();
    // The leading 0 lets facet f occupy ids_[start_[f]] up to but excluding ids_[start_[f + 1]]; a
    // triangle followed by a quad gives 0, 3, 7.
    start_.assign(1, 0);
    facet_.clear();
    dropped_ = 0;
    split_ = 0;
    reversed_ = 0;
    state_ = State::Surface;
}

int MapBuilder::add_vertex(const Point3d& p)
{
    if (state_ != State::Surface)
        return -1;
    points_.push_back(p);
    return static_cast<int>(points_.size()) - 1;
}

void MapBuilder::begin_facet()
{
    if (state_ != State::Surface)
        return;
    facet_.clear();
    state_ = State::Facet;
}

void MapBuilder::add_vertex_to_facet(int id)
{
    if (state_ != State::Facet)
        return;
    if (facet_.empty() || facet_.back() != id)
        facet_.push_back(id);
}

void MapBuilder::end_facet()
{
    if (state_ != State::Facet)
        return;
    state_ = State::Surface;
    // A polygon closed by repeating its first id loses the repeat: 4, 5, 6, 4 is kept as 4, 5, 6.
    while (facet_.size() > 1 && facet_.back() == facet_.front())
        facet_.pop_back();
    // Ids are checked against the vertices added so far, so a vertex has to be added before the
    // facet that uses it begins.
    const int nv = static_cast<int>(points_.size());
    bool ok = facet_.size() >= 3;
    for (int id : facet_)
        ok = ok && id >= 0 && id < nv;
    if (ok) {
        // Sorting a copy brings equal ids together while facet_ keeps its winding; 1, 2, 3, 2
        // sorts to 1, 2, 2, 3 and is rejected.
        std::vector<int> sorted(facet_);
        std::sort(sorted.begin(), sorted.end());
        ok = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    if (!ok) {
        ++dropped_;
        return;
    }
    ids_.insert(ids_.end(), facet_.begin(), facet_.end());
    start_.push_back(static_cast<int>(ids_.size()));
}

void MapBuilder::end_surface()
{
    // A facet left open is closed here and passes the same checks as the others.
    if (state_ == State::Facet)
        end_facet();
    if (state_ != State::Surface)
        return;
    state_ = State::Idle;
    hv::internal::MeshLog log("map builder");
    if (dropped_ > 0)
        log.warn(std::to_string(dropped_) + " facets dropped (id out of range, repeated id or fewer than 3 ids)");

    PolygonList polygons;
    polygons.ids.swap(ids_);
    polygons.start.swap(start_);
    // Starts as the identity, each vertex being its own source; the orienter receives it together
    // with points_ so that copies can be traced back.
    std::vector<int> original(points_.size());
    std::iota(original.begin(), original.end(), 0);
    HalfedgeArrays arrays;
    bool built = hv::internal::buildManifoldHalfedges(static_cast<int>(points_.size()), polygons, arrays);
    if (!built) {
        // Not a manifold as given: let the soup orienter reverse and split, then build again.
        const std::size_t given = points_.size();
        try {
            reversed_ = hv::internal::orientPolygonSoup(points_, polygons, original);
        } catch (const std::exception& e) {
            log.warn(std::string("orienting the facets failed: ") + e.what());
        }
        // Copies are appended to points_, so its growth is the number of splits: 10 points before
        // and 12 after give 2.
        split_ = static_cast<int>(points_.size() - given);
        std::vector<char> offending;
        // What the orienter cannot resolve (a one-sided strip) is dropped facet by facet.
        for (int round = 0; round < 64 && !built; ++round) {
            built =
                hv::internal::buildManifoldHalfedges(static_cast<int>(points_.size()), polygons, arrays, &offending);
            if (built)
                break;
            // Facets not marked as offending are copied in order, so facet indices stay compact
            // after a drop.
            PolygonList kept;
            for (int f = 0; f < polygons.size(); ++f) {
                if (offending[f]) {
                    ++dropped_;
                    continue;
                }
                kept.add(polygons.ids.begin() + polygons.start[f], polygons.ids.begin() + polygons.start[f + 1]);
            }
            polygons = std::move(kept);
        }
        // If 64 rounds were not enough, the facets are given up and the map gets its points as
        // isolated vertices.
        if (!built) {
            polygons.clear();
            built = hv::internal::buildManifoldHalfedges(static_cast<int>(points_.size()), polygons, arrays);
        }
        if (split_ > 0 || reversed_ > 0)
            log.warn("non-manifold or inconsistently wound input: " + std::to_string(split_) + " vertices split, " +
                     std::to_string(reversed_) + " facets reversed");
        if (dropped_ > 0 && polygons.size() == 0)
            log.warn("no facet could be kept");
    }

    map_->points_.swap(points_);
    map_->original_.swap(original);
    map_->vhalfedge_.swap(arrays.vhalfedge);
    map_->hnext_.swap(arrays.hnext);
    map_->hprev_.swap(arrays.hprev);
    map_->hvertex_.swap(arrays.hvertex);
    map_->hfacet_.swap(arrays.hfacet);
    map_->fhalfedge_.swap(arrays.fhalfedge);
    // Comes after all arrays are in place and makes attributes bound to the earlier structure
    // stale.
    map_->bump();
    points_.clear();
    facet_.clear();
    start_.assign(1, 0);
    ids_.clear();
}

} // namespace OGF
