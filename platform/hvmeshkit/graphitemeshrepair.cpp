/*
 * Loads the source into a local soup, cleans and repairs it there, and hands it over only once the
 * pipeline has accepted it. The source is the bound surface if there is one, else the soup stored
 * by set_input_mesh(), which in that mode has to be called before repair(). State lives in Impl,
 * whose repaired flag decides whether get_output_mesh() writes the stored result or the copy of
 * the input.
 */
#include "graphitemeshrepair.h"

#include "internal/meshlog.h"
#include "internal/repairpipeline.h"
#include "internal/trianglesoup.h"
#include "ogf/surface.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>

namespace hv
{

struct GraphiteMeshRepair::Impl {
    // Null selects polydata mode: repair() then reads input and fills output. Otherwise it reads
    // and rebuilds this surface and leaves both soups alone.
    OGF::Surface* surface = nullptr;
    MeshRepairParameters params;
    internal::TriangleSoup input;
    // The caller's mesh as given, handed back whole while no repair has succeeded.
    vtkSmartPointer<vtkPolyData> inputCopy;
    internal::TriangleSoup output;
    bool repaired = false;
    std::string report;
};

GraphiteMeshRepair::GraphiteMeshRepair() : d_(new Impl) {}

GraphiteMeshRepair::GraphiteMeshRepair(OGF::Surface& surface) : d_(new Impl)
{
    d_->surface = &surface;
}

GraphiteMeshRepair::~GraphiteMeshRepair() = default;

MeshRepairParameters GraphiteMeshRepair::getParams() const
{
    return d_->params;
}

void GraphiteMeshRepair::setParams(const MeshRepairParameters& params)
{
    MeshRepairParameters p = params;
    // std::clamp passes NaN through because its comparisons are false, so non-finite values are
    // caught first. An infinite fraction therefore becomes the default, not 1.
    p.min_component_fraction = std::isfinite(p.min_component_fraction) ? std::clamp(p.min_component_fraction, 0.0, 1.0)
                                                                       : MeshRepairParameters().min_component_fraction;
    p.max_hole_edges = std::max(0, p.max_hole_edges);
    p.fairing_continuity = std::clamp(p.fairing_continuity, -1, 2);
    d_->params = p;
}

void GraphiteMeshRepair::set_input_mesh(vtkPolyData* polydata)
{
    internal::MeshLog log("mesh repair");
    // Old state goes before the new mesh is read, so a rejected mesh is never paired with the
    // result or copy of an earlier one.
    d_->input.clear();
    d_->output.clear();
    d_->inputCopy = nullptr;
    d_->repaired = false;
    if (!internal::readInput(polydata, d_->input, log))
        return;
    try {
        d_->inputCopy = vtkSmartPointer<vtkPolyData>::New();
        d_->inputCopy->DeepCopy(polydata);
    } catch (const std::exception& e) {
        // Input and copy stand or fall together: without the copy nothing could be handed back
        // after a failed repair, so the input is emptied as well.
        d_->input.clear();
        d_->inputCopy = nullptr;
        log.warn(std::string("copying the mesh failed: ") + e.what());
    }
}

bool GraphiteMeshRepair::repair()
{
    internal::MeshLog log("mesh repair");
    const auto start = std::chrono::steady_clock::now();
    try {
        internal::TriangleSoup soup;
        if (d_->surface)
            internal::mapToSoup(*d_->surface, soup);
        else
            soup = d_->input;
        // Counted before cleanSoup() edits the soup in place, so the report shows the mesh as it
        // was loaded.
        const std::size_t inPoints = soup.points.size();
        const std::size_t inFaces = soup.triangles.size();

        internal::SoupCleanReport clean;
        std::vector<int> pointOrigin;
        std::vector<int> triangleOrigin;
        internal::cleanSoup(soup, pointOrigin, triangleOrigin, clean, d_->params.merge_coincident_points);
        if (clean.nonFiniteFaces > 0)
            log.warn(std::to_string(clean.nonFiniteFaces) + " faces with non-finite points dropped");
        // Reached when cleaning dropped every face, and also when no mesh was set.
        if (soup.empty()) {
            log.warn("no usable face");
            d_->report = "empty input";
            return false;
        }
        internal::RepairReport rep;
        std::vector<int> pOrig;
        std::vector<int> tOrig;
        // The verdict is acted on only after the warnings and the report are written, so a
        // rejected repair still leaves its counts in report().
        const bool ok = internal::repairSoup(soup, d_->params, pOrig, tOrig, rep);
        for (const std::string& w : rep.warnings)
            log.warn(w);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ostringstream r;
        // Has to be built before the soup is moved into output, since the final counts are read
        // from it. The dropped figure sums three causes: 2 faces with repeated ids, 1 non-finite
        // and 3 duplicates show as 6.
        r << "in " << inPoints << " points " << inFaces << " faces; merged " << clean.mergedPoints << ", dropped "
          << clean.repeatedIdFaces + clean.nonFiniteFaces + clean.duplicateFaces << ", reoriented " << rep.reoriented
          << ", stitched " << rep.stitched << ", split " << rep.splitVertices << ", components removed "
          << rep.removedComponents << ", holes filled " << rep.holesFilled << ", holes left " << rep.holesLeft
          << ", components reversed " << rep.componentsReversed << "; out " << soup.points.size() << " points "
          << soup.triangles.size() << " faces, closed " << rep.closed << "; " << seconds << " s";
        d_->report = r.str();
        if (!ok) {
            log.warn("the result is not a valid manifold triangle surface; mesh left unchanged");
            return false;
        }
        if (rep.holesLeft > 0)
            log.warn(std::to_string(rep.holesLeft) + " holes left open");
        if (d_->surface)
            internal::soupToMap(soup, *d_->surface);
        else
            d_->output = std::move(soup);
        // Set after the result is stored, so an exception during the hand-over does not mark this
        // run as a success.
        d_->repaired = true;
        return true;
    } catch (const std::exception& e) {
        log.warn(std::string("failed: ") + e.what());
        // Replaces the counts if they were already written, for example when rebuilding the
        // surface throws.
        d_->report = std::string("failed: ") + e.what();
        return false;
    }
}

void GraphiteMeshRepair::get_output_mesh(vtkPolyData* polydata) const
{
    internal::MeshLog log("mesh repair");
    if (!polydata) {
        log.warn("no polydata given");
        return;
    }
    try {
        // With neither a result nor a copy, the polydata stays as it came. DeepCopy gives the
        // caller separate arrays, so later edits to them do not reach the stored input.
        if (d_->repaired)
            internal::writeSoup(d_->output, polydata);
        else if (d_->inputCopy)
            polydata->DeepCopy(d_->inputCopy);
    } catch (const std::exception& e) {
        log.warn(std::string("writing the mesh failed: ") + e.what());
    }
}

std::string GraphiteMeshRepair::report() const
{
    return d_->report;
}

} // namespace hv
