// Poisson reconstruction side by side with two peers, run as programs:
// MeshLab's screened Poisson (meshlabserver under a virtual X server) and
// colmap's poisson_mesher, on 100k oriented samples of a torus and of a unit
// sphere, depth 8, with the thread count pinned (1 and 8). For each program:
// wall time and peak memory of the whole process (reading and writing its
// PLY files included), vertex and face counts, closed and edge-manifold,
// Hausdorff distance both ways in finest cells. Then the workflow's case:
// depth 6 on the decimated marching-cubes hull of a voxelised sphere, as the
// hull mesh builder passes it.
//
// Usage: bench_poisson [workdir]      (peers: bench/poisson/install-peers.sh)
//        bench_poisson --workflow                             (the hull case only)
//        bench_poisson --mesh in.ply out.ply depth threads   (our child run)

#include "reconstruction_module/poisson/poissonmesher.h"

#include "common_libs/util/taskpool.h"
#include "testkit/plyfile.h"
#include "testkit/surfacesamples.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDecimatePro.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using morvex::testkit::OrientedSamples;
using morvex::testkit::TriangleMesh;
using morvex::testkit::Vec3;

namespace
{

// The depth for the three programs and for the cell size that scales the distances; changing it
// changes both together. The workflow case does not use it.
constexpr int kDepth = 8;
constexpr int kSamples = 100000;
constexpr double kTimeout = 900; // seconds per program run

double seconds(std::chrono::steady_clock::time_point a)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// A missing file is caught before the reader sees it, and a file without points counts as
// unreadable. The shallow copy shares the reader's arrays, which VTK's reference counts keep alive
// after the reader is gone.
bool readPly(const std::string& path, vtkPolyData* out)
{
    if (!QFile::exists(QString::fromStdString(path)))
        return false;
    vtkNew<vtkPLYReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    out->ShallowCopy(reader->GetOutput());
    return out->GetNumberOfPoints() > 0;
}

// Cells without exactly three corners are counted in nonTriangles and left out of the mesh. The
// points are copied in full and in order, so the VTK point ids serve directly as vertex indices.
TriangleMesh toMesh(vtkPolyData* poly, int& nonTriangles)
{
    TriangleMesh m;
    nonTriangles = 0;
    for (vtkIdType i = 0; i < poly->GetNumberOfPoints(); ++i) {
        double p[3];
        poly->GetPoint(i, p);
        m.vertices.push_back({p[0], p[1], p[2]});
    }
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
        poly->GetCellPoints(c, ids);
        if (ids->GetNumberOfIds() != 3) {
            ++nonTriangles;
            continue;
        }
        m.triangles.push_back({int(ids->GetId(0)), int(ids->GetId(1)), int(ids->GetId(2))});
    }
    return m;
}

// Our child run: read the oriented points, mesh them, write the mesh.
int meshChild(const std::string& in, const std::string& out, int depth, int threads)
{
    // Set before the mesher exists, so that its work runs with the requested count. The setting
    // belongs to this child process and does not reach the parent.
    hv::util::TaskPool::setThreadCount(threads);
    vtkNew<vtkPolyData> poly;
    // Normals are required as well as points. The exit codes 2 here and 3 for a failed write show
    // up as the status in the parent's table.
    if (!readPly(in, poly) || !poly->GetPointData()->GetNormals())
        return 2;
    std::vector<std::array<double, 3>> points(poly->GetNumberOfPoints()), normals(points.size());
    for (vtkIdType i = 0; i < poly->GetNumberOfPoints(); ++i) {
        poly->GetPoint(i, points[i].data());
        poly->GetPointData()->GetNormals()->GetTuple(i, normals[i].data());
    }
    hv::PoissonMesher::Parameters p;
    p.maxDepth = depth;
    hv::PoissonMesher mesher(p);
    mesher.setPointsAndNormals(points, normals);
    const auto t0 = std::chrono::steady_clock::now();
    mesher.computeMesh();
    // Covers the meshing alone and goes to stderr, which run() sends to the log; the table's wall
    // time includes start-up and file handling.
    std::fprintf(stderr, "computeMesh %.3f s\n", seconds(t0));
    vtkNew<vtkPolyData> mesh;
    mesher.getMesh(mesh);
    int non = 0;
    const TriangleMesh m = toMesh(mesh, non);
    std::string error;
    if (!morvex::testkit::writeMeshPly(out, m, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    return 0;
}

// With ran false the process could not be forked or waited for, and the other fields mean nothing.
// Otherwise status is the exit code, 124 after a timeout, 127 when the program could not be
// started, or 128 plus the signal number. After a timeout peakMiB stays 0.
struct Measured {
    bool ran = false;
    int status = -1;
    double wall = 0;
    double peakMiB = 0;
};

// Runs a program with extra environment, waits for it, measures it.
Measured run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log)
{
    Measured m;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // a group of its own, so that a timeout ends its helpers too
        // putenv() keeps the pointer instead of copying the text. The strings in env live until
        // execvp() takes over, and the changes stay in the child.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (FILE* f = std::freopen(log.c_str(), "w", stdout)) {
            (void)f;
            // stderr joins stdout in the log, so messages of either kind land in one file.
            dup2(fileno(stdout), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp() finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp() failed. _exit() leaves without running the exit handlers and
        // stream flushes inherited from the parent.
        _exit(127);
    }
    if (pid < 0)
        return m;
    int status = 0;
    rusage usage{};
    while (true) {
        // Polls without blocking so that the timeout can be checked between calls. The 20 ms pause
        // below means the wall time can read up to about that much too long.
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        if (r < 0)
            return m;
        if (seconds(t0) > kTimeout) {
            // The negative id addresses the group made by setpgid() in the child, so helpers such
            // as the virtual X server end as well. The blocking wait4() then reaps the child so
            // that no zombie remains.
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            m.ran = true;
            m.status = 124;
            m.wall = seconds(t0);
            return m;
        }
        usleep(20000);
    }
    m.wall = seconds(t0);
    m.ran = true;
    // A program ended by signal 11 gives 139, as a shell would report it.
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux gives ru_maxrss in kB. It is the largest single process among the child and the
    // descendants it waited for, not their sum, so a wrapper script does not hide the size of the
    // program it runs.
    m.peakMiB = usage.ru_maxrss / 1024.0;
    return m;
}

// Asks the shell to look the name up in PATH without running the program; an exit status of 0
// means it was found.
bool found(const char* program)
{
    const std::string cmd = std::string("command -v ") + program + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// An analytic test surface: the oriented samples given to the programs, the distance of a point
// from the true surface, and the edge length of a finest cell, by which the errors are divided.
struct Shape {
    const char* name;
    OrientedSamples samples;
    std::function<double(const Vec3&)> distance;
    double cell;
};

// Prints one table row. A run counts as failed if it did not start, ended with a status other than
// 0, or left no readable mesh. Callers delete the output file beforehand, so a mesh from an
// earlier run cannot pass for this one.
void report(const char* program, int threads, const Measured& m, const std::string& output, const Shape& shape,
            const std::vector<Vec3>& dense)
{
    vtkNew<vtkPolyData> poly;
    if (!m.ran || m.status != 0 || !readPly(output, poly)) {
        std::printf("| %-8s | %-10s | %2d | failed after %.0f s (status %d%s, output %s) |\n", shape.name, program,
                    threads, m.wall, m.status, m.status == 124 ? ", timed out" : "",
                    QFile::exists(QString::fromStdString(output)) ? "unreadable" : "missing");
        return;
    }
    int non = 0;
    const TriangleMesh mesh = toMesh(poly, non);
    const morvex::testkit::MeshReport rep = morvex::testkit::inspect(mesh);
    // The two directions catch different errors: surface where none belongs raises the first
    // figure, and a hole raises the second, because dense samples there are far from the mesh. A
    // value of 0.50 is half a finest cell.
    const double there = morvex::testkit::meshToSurface(mesh, shape.distance) / shape.cell;
    const double back = morvex::testkit::surfaceToMesh(mesh, dense) / shape.cell;
    // The face count includes the polygons toMesh() skipped. inspect() never saw those, so the
    // mesh is called closed only if there were none.
    std::printf("| %-8s | %-10s | %2d | %7.2f | %7.0f | %8zu | %8zu | %-3s | %-3s | %5.2f | %5.2f |\n", shape.name,
                program, threads, m.wall, m.peakMiB, mesh.vertices.size(), mesh.triangles.size() + non,
                rep.closed && non == 0 ? "yes" : "no", rep.edgeManifold ? "yes" : "no", there, back);
    std::fflush(stdout);
}

// The hull mesh builder's input: a sphere voxelised in a 100^3 grid, marching
// cubes at 100, decimated, with outward point normals.
void workflowCase()
{
    const int n = 100;
    vtkNew<vtkImageData> image;
    image->SetDimensions(n, n, n);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* v = static_cast<unsigned char*>(image->GetScalarPointer());
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // 49.5 is the middle of the indices 0 to 99, so the ball is symmetric in the grid.
                // Radius 40 leaves over nine empty voxels on each side, and the extracted surface
                // closes without touching the border.
                const double x = i - 49.5, y = j - 49.5, z = k - 49.5;
                // VTK stores x fastest, then y, then z, which this index follows.
                v[i + n * (j + n * k)] = (x * x + y * y + z * z <= 40.0 * 40.0) ? 100 : 0;
            }
    vtkNew<vtkMarchingCubes> mc;
    mc->SetInputData(image);
    // The contour value equals the inside value, so interpolation puts the vertices at the centres
    // of the outermost inside voxels and not halfway to the empty neighbours.
    mc->SetValue(0, 100.0);
    mc->ComputeNormalsOn();
    mc->Update();
    vtkNew<vtkDecimatePro> dec;
    dec->SetInputConnection(mc->GetOutputPort());
    // 1.0 asks for as much reduction as possible; preserving the topology limits how far it goes,
    // so the number of hull points is known only afterwards.
    dec->SetTargetReduction(1.0);
    dec->PreserveTopologyOn();
    dec->SplittingOn();
    dec->Update();
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputConnection(dec->GetOutputPort());
    normals->ComputeCellNormalsOn();
    normals->ComputePointNormalsOn();
    // Makes the normals of the closed hull point outward consistently. Poisson reconstruction
    // tells inside from outside by them, so mixed directions would spoil the surface.
    normals->AutoOrientNormalsOn();
    normals->Update();
    vtkPolyData* hull = normals->GetOutput();
    std::vector<std::array<double, 3>> points(hull->GetNumberOfPoints()), pn(points.size());
    for (vtkIdType i = 0; i < hull->GetNumberOfPoints(); ++i) {
        hull->GetPoint(i, points[i].data());
        hull->GetPointData()->GetNormals()->GetTuple(i, pn[i].data());
    }
    std::vector<double> times;
    vtkNew<vtkPolyData> out;
    for (int r = 0; r < 5; ++r) {
        // A new mesher for each of the five runs, so none starts from the state of the one before.
        // It takes its default parameters, and out ends up with the mesh of the last run.
        hv::PoissonMesher mesher;
        mesher.setPointsAndNormals(points, pn);
        const auto t0 = std::chrono::steady_clock::now();
        mesher.computeMesh();
        times.push_back(seconds(t0));
        mesher.getMesh(out);
    }
    // Once sorted, times[0], times[2] and times[4] are the minimum, median and maximum. These
    // indices depend on there being five runs.
    std::sort(times.begin(), times.end());
    int non = 0;
    const morvex::testkit::MeshReport rep = morvex::testkit::inspect(toMesh(out, non));
    std::printf("\nWorkflow case: %lld hull points (decimated marching cubes of a voxelised sphere, 100^3), depth 6, "
                "%d threads: computeMesh median %.3f s (min %.3f, max %.3f), %lld vertices, %lld faces, closed %s, "
                "edge-manifold %s; target <= 0.2 s\n",
                (long long)points.size(), hv::util::TaskPool::instance().threadCount(), times[2], times[0], times[4],
                (long long)out->GetNumberOfPoints(), (long long)out->GetNumberOfCells(), rep.closed ? "yes" : "no",
                rep.edgeManifold ? "yes" : "no");
}

bool writeText(const std::string& path, const std::string& text)
{
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.data(), qint64(text.size()));
    // commit() puts the file in place and returns false if an earlier write failed, so the result
    // of write() needs no check of its own.
    return f.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // The modes are tested before argv[1] is taken as a working folder. A child has exactly six
    // arguments, counting the program name, in the order in which the parent passes them below.
    if (argc == 6 && std::string(argv[1]) == "--mesh")
        return meshChild(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc == 2 && std::string(argv[1]) == "--workflow") {
        workflowCase();
        return 0;
    }

    const std::string work = argc > 1 ? argv[1] : "/tmp/bench_poisson";
    mkdir(work.c_str(), 0755);
    char self[4096];
    // The program starts itself again as the child, so that our mesher is measured as a whole
    // process like its peers. readlink() adds no terminator, hence the byte held back here and the
    // zero written below.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0)
        return 1;
    self[len] = 0;

    const double pi = std::acos(-1.0);
    (void)pi;
    std::vector<Shape> shapes;
    // The cell is 1.25 times the widest extent over 256 cells. The torus spans 2 * (1.0 + 0.35) =
    // 2.7, giving about 0.0132; the sphere below spans 2.0, giving about 0.0098.
    shapes.push_back({"torus", morvex::testkit::sampleTorus(kSamples, 1.0, 0.35, 1),
                      [](const Vec3& p) { return morvex::testkit::torusDistance(p, 1.0, 0.35); },
                      1.25 * 2.7 / (1 << kDepth)});
    shapes.push_back({"sphere", morvex::testkit::sampleSphere(kSamples, 1.0, {0, 0, 0}, 2),
                      [](const Vec3& p) {
                          return morvex::testkit::sphereDistance(p, 1.0, {0, 0, 0});
                      },
                      1.25 * 2.0 / (1 << kDepth)});

    const std::string mlx = work + "/poisson.mlx";
    // meshlabserver wants every parameter: depth 8, the plugin's defaults otherwise.
    writeText(mlx, "<!DOCTYPE FilterScript>\n<FilterScript>\n"
                   " <filter name=\"Surface Reconstruction: Screened Poisson\">\n"
                   "  <Param type=\"RichBool\" value=\"false\" name=\"visibleLayer\"/>\n"
                   "  <Param type=\"RichInt\" value=\"" +
                       std::to_string(kDepth) +
                       "\" name=\"depth\"/>\n"
                       "  <Param type=\"RichInt\" value=\"5\" name=\"fullDepth\"/>\n"
                       "  <Param type=\"RichInt\" value=\"0\" name=\"cgDepth\"/>\n"
                       "  <Param type=\"RichFloat\" value=\"1.1\" name=\"scale\"/>\n"
                       "  <Param type=\"RichFloat\" value=\"1.5\" name=\"samplesPerNode\"/>\n"
                       "  <Param type=\"RichFloat\" value=\"4\" name=\"pointWeight\"/>\n"
                       "  <Param type=\"RichInt\" value=\"8\" name=\"iters\"/>\n"
                       "  <Param type=\"RichBool\" value=\"false\" name=\"confidence\"/>\n"
                       "  <Param type=\"RichBool\" value=\"false\" name=\"preClean\"/>\n"
                       " </filter>\n</FilterScript>\n");
    // meshlabserver is run through xvfb-run, so both have to be present. A missing peer just loses
    // its rows.
    const bool haveMeshlab = found("meshlabserver") && found("xvfb-run");
    const bool haveColmap = found("colmap");
    if (!haveMeshlab || !haveColmap)
        std::printf("peers missing (meshlab %s, colmap %s): run bench/poisson/install-peers.sh\n",
                    haveMeshlab ? "found" : "missing", haveColmap ? "found" : "missing");

    std::printf("| input    | program    |  T | wall s  | peak MiB | vertices |    faces | closed | manifold | "
                "H(mesh->surf) cells | H(surf->mesh) cells |\n");
    for (const Shape& shape : shapes) {
        const std::string in = work + "/" + shape.name + ".ply";
        std::string error;
        if (!morvex::testkit::writeOrientedPointsPly(in, shape.samples, &error)) {
            std::printf("cannot write %s: %s\n", in.c_str(), error.c_str());
            return 1;
        }
        // Points on the true surface, drawn separately from the input samples, for the
        // surface-to-mesh distance. Building a std::string makes the comparison one of text and
        // not of pointers.
        const std::vector<Vec3> dense =
            (shape.name == std::string("torus") ? morvex::testkit::sampleTorus(50000, 1.0, 0.35, 9)
                                                : morvex::testkit::sampleSphere(50000, 1.0, {0, 0, 0}, 9))
                .points;
        for (int threads : {1, 8}) {
            // The thread count is part of the output names, so both runs keep their meshes. The
            // log names lack it, and a log therefore shows the last run of its program.
            const std::string t = std::to_string(threads);
            const std::string ours = work + "/" + shape.name + "_ours_" + t + ".ply";
            std::remove(ours.c_str());
            report("ours", threads, run({self, "--mesh", in, ours, std::to_string(kDepth), t}, {}, work + "/ours.log"),
                   ours, shape, dense);
            if (haveMeshlab) {
                const std::string out = work + "/" + shape.name + "_meshlab_" + t + ".ply";
                std::remove(out.c_str());
                // The filter script has no entry for threads, so the count goes in through the
                // OpenMP environment. The -a option lets xvfb-run choose a free display number.
                report("meshlab", threads,
                       run({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "meshlabserver", "-i", in, "-o", out,
                            "-s", mlx},
                           {"OMP_NUM_THREADS=" + t, "OMP_WAIT_POLICY=PASSIVE"}, work + "/meshlab.log"),
                       out, shape, dense);
            }
            if (haveColmap) {
                // colmap exits 0 even when it cannot read its input: its output file decides.
                const std::string out = work + "/" + shape.name + "_colmap_" + t + ".ply";
                std::remove(out.c_str());
                // The thread count is given twice, as the program's own option and through OpenMP,
                // so that code following either one is held to it.
                report(
                    "colmap", threads,
                    run({"colmap", "poisson_mesher", "--input_path", in, "--output_path", out, "--PoissonMeshing.depth",
                         std::to_string(kDepth), "--PoissonMeshing.trim", "0", "--PoissonMeshing.num_threads", t},
                        {"OMP_NUM_THREADS=" + t}, work + "/colmap.log"),
                    out, shape, dense);
            }
        }
    }
    // Runs in this process, where setThreadCount() was never called, so it uses the pool's own
    // thread count and prints it.
    workflowCase();
    return 0;
}
