/*
 * Uses one mesh member as input, working copy and result in turn. run() sets a copy aside, deletes
 * the listed cells, passes the rest to the repair library and then swaps in the repaired mesh with
 * fresh normals, or puts the copy back on failure. Either way there is a mesh to fetch, so
 * repaired_ is what tells the two outcomes apart.
 */
#include "flattenregionfilter.h"

#include "hvmeshkit/graphitemeshrepair.h"

#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <exception>
#include <iostream>

FlattenRegionFilter::FlattenRegionFilter() : mesh(vtkSmartPointer<vtkPolyData>::New()), repaired_(false) {}

FlattenRegionFilter::~FlattenRegionFilter()
{
    // The thread works on this object's members, so it has to end before they are destroyed.
    wait();
}

void FlattenRegionFilter::setInputMesh(vtkSmartPointer<vtkPolyData> input)
{
    mesh = vtkSmartPointer<vtkPolyData>::New();
    if (input)
        mesh->DeepCopy(input);
}

void FlattenRegionFilter::setCellsToDelete(const std::vector<int>& ids)
{
    cellsToDelete = ids;
}

void FlattenRegionFilter::getOutputMesh(vtkSmartPointer<vtkPolyData> target) const
{
    if (target)
        target->DeepCopy(mesh);
}

void FlattenRegionFilter::resetOutput()
{
    mesh = vtkSmartPointer<vtkPolyData>::New();
}

int FlattenRegionFilter::deleteListedCells()
{
    // DeleteCell only marks a cell, so ids and count stay valid until RemoveDeletedCells renumbers
    // the rest. With 10 cells and the ids 2, 10 and -1, cell 2 goes and the result is 2.
    const vtkIdType cells = mesh->GetNumberOfCells();
    int dropped = 0;
    for (int id : cellsToDelete) {
        // An id of another mesh would delete a cell that does not exist.
        if (id < 0 || id >= cells) {
            ++dropped;
            continue;
        }
        mesh->DeleteCell(id);
    }
    mesh->RemoveDeletedCells();
    return dropped;
}

void FlattenRegionFilter::run()
{
    repaired_ = false;
    // Kept so that a failed repair leaves the mesh as it came in.
    auto input = vtkSmartPointer<vtkPolyData>::New();
    input->DeepCopy(mesh);

    // DeleteCell works on the cell structures that this call builds.
    mesh->BuildLinks();
    std::cout << " number of cells to delete : " << cellsToDelete.size() << std::endl;
    const int dropped = deleteListedCells();
    if (dropped > 0)
        std::cerr << " flatten region: " << dropped << " cell ids outside the mesh ignored" << std::endl;

    try {
        hv::GraphiteMeshRepair repair;
        repair.setParams(repair.getParams());
        repair.set_input_mesh(mesh);
        if (!repair.repair()) {
            std::cerr << " flatten region: the mesh could not be repaired, it is kept as it was: " << repair.report()
                      << std::endl;
            mesh = input;
            return;
        }
        repair.get_output_mesh(mesh);

        auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
        normals->SetInputData(mesh);
        normals->SplittingOff();
        normals->ConsistencyOn();
        // Telling outward from inward presumes a closed surface, so the normals come after the
        // repair.
        normals->AutoOrientNormalsOn();
        normals->ComputeCellNormalsOn();
        normals->ComputePointNormalsOn();
        normals->Update();
        auto result = vtkSmartPointer<vtkPolyData>::New();
        result->DeepCopy(normals->GetOutput());
        mesh = result;
        // Set last, so an exception in a step above leaves it false.
        repaired_ = true;
    } catch (const std::exception& e) {
        std::cerr << " flatten region failed: " << e.what() << std::endl;
        mesh = input;
    }
}
