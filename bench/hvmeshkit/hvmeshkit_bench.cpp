// Times of the mesh layer on 50k, 200k and 500k-triangle spheres and bumpy spheres:
// conversions, the builder, repair (clean and damaged), remeshing and the atlas with
// its 2048 x 2048 normal map, with the extra peak memory of each step. Writes the
// repaired and remeshed meshes as PLY and the atlas as OBJ with its normal map as PNG
// into the output folder (first argument, default "hvmeshkit_bench_out"); when
// meshlabserver is installed, checks that every file loads.

#include "platform/hvmeshkit/meshfixtures.h"

#include "hvmeshkit/graphiteatlasgenerator.h"
#include "hvmeshkit/graphitemeshrepair.h"
#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/mapbuilder.h"
#include "hvmeshkit/ogf/surface.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using meshfixtures::Soup;

namespace
{

// Resident memory in kB from /proc/self/status ("VmRSS" or "VmHWM").
long statusKb(const char* field)
{
    // A missing file or field yields 0 rather than an error, so the memory column then loses its
    // meaning while the timings stay valid.
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:", a tab and "1234 kB" is cut after the field name and one more
    // character, trimmed, and its first word read as 1234. The field may be passed with or without
    // its colon.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Peak resident memory is reset by writing 5 to clear_refs.
void resetPeak()
{
    // If the file can't be opened the peak keeps its old value, and the next step is charged with
    // earlier steps' memory. The QFile destructor closes the file, so the write has reached the
    // kernel when the function returns.
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// One line of the closing table. The budget is only text to read beside the time; it isn't
// compared with it.
struct Row {
    std::string mesh;
    std::size_t faces;
    std::string step;
    double seconds;
    double extraMb;
    std::string budget;
};

// Filled by measure() in the order the steps run, and printed by main() once all cases are done.
std::vector<Row> rows;

// Runs fn once and records its wall time and how far resident memory rose above its level at the
// start. Everything inside fn counts, including the destruction of its local objects.
template <class Fn>
void measure(const std::string& mesh, std::size_t faces, const std::string& step, const std::string& budget, Fn fn)
{
    // The peak is reset before the base is read, so that both start from the same resident size.
    // The clock starts after these reads and leaves them out.
    resetPeak();
    const long base = statusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    fn();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both values are in kB: a base of 204800 and a peak of 256000 give 50.0 MB. Memory the
    // process already held resident and reuses doesn't show.
    const double extra = (statusKb("VmHWM:") - base) / 1024.0;
    rows.push_back({mesh, faces, step, seconds, extra, budget});
    std::printf("%-8s %8zu  %-34s %8.3f s %8.1f MB   (budget %s)\n", mesh.c_str(), faces, step.c_str(), seconds, extra,
                budget.c_str());
    // Shows each finished step at once even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// Ten holes of at most a few hundred edges and fifty non-manifold fins.
Soup damaged(const Soup& clean)
{
    Soup s = clean;
    // Its first ten points serve as the centres of the removed caps. Each removal works on the
    // result of the one before, so the holes add up.
    const Soup ico = meshfixtures::icosphere(0);
    for (int i = 0; i < 10; ++i)
        s = meshfixtures::removeCap(s, ico.points[i], 8.0);
    // Counted after the caps are gone, so the picks spread over what is left: 49,000 triangles
    // give a step of 980 and a last pick at 48,020. Fins are appended behind the originals and are
    // not picked. Below 50 triangles the step is 0 and the same triangle is taken each time.
    const std::size_t step = s.triangles.size() / 50;
    for (int i = 0; i < 50; ++i) {
        const auto t = s.triangles[i * step];
        const auto& a = s.points[t[0]];
        const auto& b = s.points[t[1]];
        // The fin's tip is the edge's midpoint scaled by 1.1, so it stands outside a surface
        // centred on the origin. The point is computed before push_back can move the array; a and
        // b must not be used after it.
        s.points.push_back({(a[0] + b[0]) * 0.55, (a[1] + b[1]) * 0.55, (a[2] + b[2]) * 0.55});
        // The fin reuses the edge t[0]-t[1], which two triangles already share inside a closed
        // surface, and so makes it non-manifold.
        s.triangles.push_back({t[0], t[1], static_cast<long long>(s.points.size()) - 1});
    }
    return s;
}

bool writeObj(const QString& path, vtkPolyData* pd)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // run leaves no half-written OBJ.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    // Nine significant digits carry a float through text unchanged; the stream's default is six.
    out.setRealNumberPrecision(9);
    const Soup s = meshfixtures::fromPolyData(pd);
    vtkDataArray* tc = pd->GetPointData()->GetTCoords();
    // The library name comes from the OBJ's own name: sphere50000_atlas.obj refers to
    // sphere50000_atlas.mtl. runCase() must write the material under that name, and writeMtl()
    // must call it "atlas".
    out << "mtllib " << QFileInfo(path).completeBaseName() << ".mtl\nusemtl atlas\n";
    for (const auto& p : s.points)
        out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (vtkIdType i = 0; tc && i < tc->GetNumberOfTuples(); ++i)
        out << "vt " << tc->GetComponent(i, 0) << ' ' << tc->GetComponent(i, 1) << '\n';
    // OBJ counts from 1, so triangle (0, 1, 2) becomes "f 1/1 2/2 3/3". One index serves position
    // and texture coordinate, since both are stored per point.
    for (const auto& t : s.triangles)
        out << "f " << t[0] + 1 << '/' << t[0] + 1 << ' ' << t[1] + 1 << '/' << t[1] + 1 << ' ' << t[2] + 1 << '/'
            << t[2] + 1 << '\n';
    // The stream has its own buffer, which must reach the file before commit(); the status then
    // covers the last write too.
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

bool writeMtl(const QString& path, const QString& png)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The image is named without a folder, so the PNG must lie beside the material file.
    file.write(QStringLiteral("newmtl atlas\nmap_Kd %1\n").arg(png).toUtf8());
    return file.commit();
}

bool writePng(const QString& path, int S, const unsigned char* rgba)
{
    // The pixels are repacked one by one because ARGB32 holds each as a 32-bit value, whose byte
    // order in memory differs from the RGBA input.
    QImage image(S, S, QImage::Format_ARGB32);
    for (int r = 0; r < S; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (int c = 0; c < S; ++c) {
            // In a 2048-wide image, row 1 and column 2 start at byte (2048 + 2) * 4 = 8200. The
            // cast keeps the product out of int range limits.
            const unsigned char* px = rgba + (static_cast<std::size_t>(r) * S + c) * 4;
            line[c] = qRgba(px[0], px[1], px[2], px[3]);
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Takes one mesh through all the steps and writes the results. A step that fails prints a message,
// yet its row is still recorded and the later steps still run.
void runCase(const QString& outDir, const std::string& name, const Soup& soup)
{
    // The clean triangle count labels every row, the damaged mesh's included, and picks the
    // budget: 50,000 gets the small one, 200,000 and 499,280 the large one.
    const std::size_t F = soup.triangles.size();
    auto pd = meshfixtures::toPolyData(soup);
    OGF::Surface map;
    measure(name, F, "polydata_to_map", F < 100000 ? "20 ms" : "200 ms",
            [&] { hv::GraphiteVTKConversion::polydata_to_map(pd, map); });
    auto back = vtkSmartPointer<vtkPolyData>::New();
    measure(name, F, "map_to_polydata", F < 100000 ? "20 ms" : "200 ms",
            [&] { hv::GraphiteVTKConversion::map_to_polydata(map, back); });
    // Facets name vertices by the order in which they were added, so all vertices go in first.
    measure(name, F, "builder fast path", F < 100000 ? "20 ms" : "200 ms", [&] {
        OGF::Surface built;
        OGF::MapBuilder b(&built);
        b.begin_surface();
        for (const auto& p : soup.points)
            b.add_vertex(p[0], p[1], p[2]);
        for (const auto& t : soup.triangles) {
            b.begin_facet();
            b.add_vertex_to_facet(static_cast<int>(t[0]));
            b.add_vertex_to_facet(static_cast<int>(t[1]));
            b.add_vertex_to_facet(static_cast<int>(t[2]));
            b.end_facet();
        }
        b.end_surface();
    });

    // A separate copy, because the repair writes its result back into it; pd must stay as it is
    // for the atlas step.
    auto repairedPd = meshfixtures::toPolyData(soup);
    measure(name, F, "repair, clean closed", F < 100000 ? "0.2 s" : "2 s", [&] {
        hv::GraphiteMeshRepair r;
        r.set_input_mesh(repairedPd);
        if (!r.repair())
            std::printf("  repair failed\n");
        r.get_output_mesh(repairedPd);
    });
    // The damage is done outside measure(), so its cost is not part of the repair time.
    const Soup broken = damaged(soup);
    auto brokenPd = meshfixtures::toPolyData(broken);
    measure(name, F, "repair, 10 holes, 50 non-manifold", F < 100000 ? "1 s" : "5 s", [&] {
        hv::GraphiteMeshRepair r;
        r.set_input_mesh(brokenPd);
        if (!r.repair())
            std::printf("  repair failed\n");
        r.get_output_mesh(brokenPd);
        std::printf("  %s\n", r.report().c_str());
    });

    OGF::Surface input;
    hv::GraphiteVTKConversion::polydata_to_map(repairedPd, input);
    // Aiming at the input's own mean edge length keeps the output near the input's size, so times
    // can be compared across meshes.
    const double L = input.mean_edge_length();
    // Works on the given surface itself, which is read back afterwards. Parameters not set here
    // keep the remesher's defaults.
    auto remeshWith = [&](OGF::Surface& surface, int threads) {
        hv::GraphiteSurfaceRemesher r;
        hv::RemeshingParameters p = r.get_params();
        p.target_edge_length = L;
        p.max_triangles = 4000000;
        p.max_threads = threads;
        r.set_params(p);
        r.load_mesh(&surface);
        if (!r.remesh())
            std::printf("  remesh failed\n");
        std::printf("  %s\n", r.report().c_str());
    };
    // A copy, so that input stays untouched for a second run.
    OGF::Surface surface = input;
    measure(name, F, "remesh, 3 iterations, L = mean edge", F < 100000 ? "1 s" : "15 s",
            [&] { remeshWith(surface, 1); });
    // Of the default sizes only 499,280 passes; 200,000 itself does not. The surface is set back
    // to input, or the second run would time an already remeshed mesh. Its result is then the one
    // written to disk.
    if (F > 200000) {
        // Large surfaces are remeshed in slabs on every core (at most 8).
        surface = input;
        measure(name, F, "remesh as above, in slabs", "5 s", [&] { remeshWith(surface, 0); });
    }
    auto remeshedPd = vtkSmartPointer<vtkPolyData>::New();
    hv::GraphiteVTKConversion::map_to_polydata(surface, remeshedPd);

    auto atlasPd = vtkSmartPointer<vtkPolyData>::New();
    int S = 0, H = 0;
    std::vector<unsigned char> image;
    measure(name, F, "atlas with 2048^2 normal map", F < 100000 ? "2 s" : "12 s", [&] {
        hv::GraphiteAtlasGenerator g;
        g.set_input_mesh(pd);
        if (!g.compute())
            std::printf("  atlas failed\n");
        std::printf("  %s\n", g.report().c_str());
        unsigned char* data = nullptr;
        // The pixels are copied into image, which outlives the generator. Without data image stays
        // empty, and the atlas files are skipped below.
        g.getNormalMap(S, H, data);
        if (data)
            image.assign(data, data + static_cast<std::size_t>(S) * H * 4);
        std::vector<bool> border;
        std::vector<char> flags;
        g.get_output_mesh(atlasPd, border, flags);
    });

    // The triangle count is part of the name, as in sphere50000_repaired.ply, so the sizes don't
    // overwrite each other.
    const QString base = QDir(outDir).filePath(QString::fromStdString(name) + QString::number(F));
    QString error;
    // The repaired file holds the mesh that had holes and fins. The first failure skips the
    // remaining writes; only the PLY writer fills in error.
    bool written = meshfixtures::writePly(base + "_repaired.ply", meshfixtures::fromPolyData(brokenPd), &error) &&
                   meshfixtures::writePly(base + "_remeshed.ply", meshfixtures::fromPolyData(remeshedPd), &error);
    // writePng() takes a single side length, so the map has to be square.
    if (!image.empty())
        written = written && writePng(base + "_normals.png", S, image.data()) &&
                  writeMtl(base + "_atlas.mtl", QFileInfo(base + "_normals.png").fileName()) &&
                  writeObj(base + "_atlas.obj", atlasPd);
    if (!written)
        std::printf("  writing %s failed %s\n", qPrintable(base), qPrintable(error));
}

void checkWithMeshlab(const QString& outDir)
{
    const QString meshlab = QStandardPaths::findExecutable("meshlabserver");
    const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
    // xvfb-run provides a virtual display, so both programs are needed.
    if (meshlab.isEmpty() || xvfb.isEmpty()) {
        std::printf("meshlabserver not installed: file check skipped\n");
        return;
    }
    // Listed once before the loop, so copy.ply is not checked itself. Matching files left in the
    // folder by earlier runs are.
    const QStringList files = QDir(outDir).entryList({"*.ply", "*.obj"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        QProcess p;
        p.start(xvfb, {"-a", meshlab, "-i", QDir(outDir).filePath(f), "-o", QDir(outDir).filePath("copy.ply")});
        // A file counts as loaded only if the conversion ends within ten minutes, without a crash
        // and with code 0. A program that fails to start also ends up as FAILED.
        const bool ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        std::printf("meshlab %-40s %s\n", qPrintable(f), ok ? "loads" : "FAILED");
    }
    QFile::remove(QDir(outDir).filePath("copy.ply"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("hvmeshkit_bench_out");
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    std::printf("hardware threads %u\n", std::thread::hardware_concurrency());
    // The triangle count is 20 * n * n, for example 20 * 158 * 158 = 499,280. A second argument
    // replaces the list with that single n.
    std::vector<int> sizes = {50, 100, 158}; // 50,000; 200,000; 499,280 triangles
    if (argc > 2)
        sizes = {std::atoi(argv[2])};
    for (int n : sizes) {
        runCase(outDir, "sphere", meshfixtures::geodesicSphere(n));
        runCase(outDir, "bumpy", meshfixtures::bumpyGeodesic(n));
    }
    std::printf("\n| mesh | triangles | step | seconds | extra peak MB | budget |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %zu | %s | %.3f | %.1f | %s |\n", r.mesh.c_str(), r.faces, r.step.c_str(), r.seconds,
                    r.extraMb, r.budget.c_str());
    checkWithMeshlab(outDir);
    return 0;
}
