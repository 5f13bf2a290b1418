// Scene edits of the engine's own start-up: focal scaling, camera rotation
// and distortion reset, with their version-0.1 scene outputs.

#include "bundlerapp.h"

#include "enginefileio.h"
#include "sfmgeometry.h"

#include <cmath>
#include <cstdio>

using sfmio::format;

namespace
{

// Reads one "name value" line per image.
bool ReadPerImageValues(const std::string& path, int numImages, std::vector<double>& values, const char* who)
{
    sfmio::TextReader in;
    if (!in.open(path)) {
        printf("[SifterApp::%s] Error opening file %s for reading\n", who, path.c_str());
        return false;
    }
    values.assign(static_cast<std::size_t>(numImages), 0.0);
    for (int i = 0; i < numImages; ++i) {
        std::string name;
        // The name is read to get past it but not compared with the image. Values are assigned by
        // position, so the file must follow the image order and cover all images.
        if (!in.readToken(name) || !in.readDouble(values[static_cast<std::size_t>(i)])) {
            printf("[SifterApp::%s] Error: no valid line for image %d in file %s\n", who, i, path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

// Builds the whole text in memory: a line with the two counts, five lines per image, then three
// lines per point. who is the name of the calling edit, used in the error message.
bool BundlerApp::WriteSimpleSceneFile(const std::string& path, const char* who) const
{
    std::string out = format("%d %d\n", GetNumImages(), static_cast<int>(points.size()));
    for (const SfmImageRecord& rec : images) {
        if (!rec.camera_valid) {
            // An image without a camera still takes five lines, as readers find an image by its
            // position in the file.
            out += "0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
            continue;
        }
        const double* R = rec.stored_rotation;
        const double* t = rec.stored_translation;
        out += format("%0.9e\n", rec.stored_focal);
        for (int r = 0; r < 3; ++r)
            out += format("%0.9e %0.9e %0.9e\n", R[3 * r], R[3 * r + 1], R[3 * r + 2]);
        out += format("%0.9e %0.9e %0.9e\n", t[0], t[1], t[2]);
    }
    for (const SfmPoint& p : points) {
        out += format("%0.9e %0.9e %0.9e\n", p.pos[0], p.pos[1], p.pos[2]);
        out += format("%0.5e %0.5e %0.5e\n", static_cast<double>(p.colour[0]), static_cast<double>(p.colour[1]),
                      static_cast<double>(p.colour[2]));
        out += format("%d", static_cast<int>(p.views.size()));
        for (const TrackView& v : p.views)
            out += format(" %d %d", v.image, v.key);
        out += "\n";
    }
    // The text is complete before the file is touched. A failure here does not undo the edit
    // already made to the scene in memory.
    if (!sfmio::writeFileAtomically(path, out)) {
        printf("[SifterApp::%s] Error opening file %s for writing\n", who, path.c_str());
        return false;
    }
    return true;
}

// The whole file is read before a camera is changed, so a missing or short file leaves the scene
// as it was.
bool BundlerApp::ScaleFocal(const std::string& path)
{
    std::vector<double> factors;
    if (!ReadPerImageValues(path, GetNumImages(), factors, "ScaleFocal"))
        return false;
    for (std::size_t i = 0; i < images.size(); ++i) {
        SfmImageRecord& rec = images[i];
        if (!rec.camera_valid)
            continue;
        rec.stored_focal *= factors[i];
        // The stored projection depends on the focal length and has to be rebuilt after the
        // change.
        rec.UpdateStoredProjection();
    }
    return WriteSimpleSceneFile("bundle.scale.out", "ScaleFocal");
}

// Same edit as ScaleFocal with one factor for all cameras, and the output goes to the same file
// name.
bool BundlerApp::ScaleAllFocalLengths(double factor)
{
    for (SfmImageRecord& rec : images) {
        if (!rec.camera_valid)
            continue;
        rec.stored_focal *= factor;
        rec.UpdateStoredProjection();
    }
    return WriteSimpleSceneFile("bundle.scale.out", "ScaleFocal");
}

// Turns cameras about their own viewing axis by an angle in degrees. Rotation and translation are
// both multiplied by Q from the left, so the centre -R^T t stays put: Q^T Q cancels out.
bool BundlerApp::RotateCameras(const std::string& path)
{
    std::vector<double> angles;
    if (!ReadPerImageValues(path, GetNumImages(), angles, "RotateCameras"))
        return false;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (angles[i] == 0.0)
            continue;
        SfmImageRecord& rec = images[i];
        const double a = angles[i] * kDegToRad;
        const double Q[9] = {std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0};
        // The products go to temporaries because the stored arrays are still being read while they
        // are formed.
        double R[9], t[3];
        matrix_product_3x3(Q, rec.stored_rotation, R);
        matrix_product_3x3_vec(Q, rec.stored_translation, t);
        std::copy(R, R + 9, rec.stored_rotation);
        std::copy(t, t + 3, rec.stored_translation);
        rec.UpdateStoredProjection();
    }
    return WriteSimpleSceneFile("bundle.rotated.out", "RotateCameras");
}

void BundlerApp::ZeroDistortion()
{
    // Images without a valid camera are reset too, and unlike the other edits this one writes no
    // scene file.
    for (SfmImageRecord& rec : images) {
        rec.stored_radial[0] = 0.0;
        rec.stored_radial[1] = 0.0;
    }
}
