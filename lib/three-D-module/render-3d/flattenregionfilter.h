#ifndef FLATTENREGIONFILTER_H
#define FLATTENREGIONFILTER_H

#include "common_libs/util/workerthread.h"

#include <vtkSmartPointer.h>

#include <vector>

class vtkPolyData;

// Flattens a region of a mesh in a thread of its own: the listed cells are
// removed and the mesh-repair library closes the hole (and mends the rest of
// the mesh with its default parameters); point and cell normals are then
// recomputed, consistently and outward, without splitting sharp edges.
//
// Order of use: setInputMesh, setCellsToDelete, start(); after finished():
// lastRunRepaired, getOutputMesh, resetOutput. The filter works on a private
// copy, so the caller's mesh may change meanwhile; the caller touches the
// filter only before start() and after finished().
//
// Bad input: ids outside the mesh's cell range are dropped with a warning on
// the error stream. When the repair fails (for instance nothing is left to
// repair), the output is the input mesh unchanged and lastRunRepaired() is
// false. Never throws out of run().
class FlattenRegionFilter : public hv::util::WorkerThread
{
public:
    FlattenRegionFilter();
    ~FlattenRegionFilter() override;

    // Deep-copies mesh (null gives an empty mesh).
    void setInputMesh(vtkSmartPointer<vtkPolyData> mesh);
    void setCellsToDelete(const std::vector<int>& ids);
    // Deep-copies the filter's mesh into target.
    void getOutputMesh(vtkSmartPointer<vtkPolyData> target) const;
    void resetOutput();
    // Whether the last run's repair succeeded (false before any run).
    bool lastRunRepaired() const { return repaired_; }

protected:
    void run() override;

private:
    // Removes the listed cells; returns how many ids were out of range.
    int deleteListedCells();

    vtkSmartPointer<vtkPolyData> mesh;
    std::vector<int> cellsToDelete;
    bool repaired_;
};

#endif
