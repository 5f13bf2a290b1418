/*
 * Turns the engine's cameras, points and views into the flat parallel arrays that the camera layer
 * loads, and into coloured points for display. Building comes first and fixes a new numbering:
 * cameras whose image cannot be used drop out, and the remaining ones are renumbered without gaps.
 * The point pass then translates each view through that numbering and drops points that lose all
 * their views. Loading passes pointers into the built object, so the object has to exist,
 * unchanged, for as long as that call lasts. The display conversion is independent of this and
 * works on the raw engine arrays.
 */
#include "calibrationhandover.h"

#include "camera.h"

#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hv
{

// In a 100 x 80 image, pixel (10, 20) gives dx = -40 and dy = 20, so the engine position is
// (-40.5, 19.5). Odd sizes lose their half: a width of 101 also uses 50.
void CalibrationHandOver::engineKeyPosition(float x, float y, int w, int h, float& xe, float& ye)
{
    // Half sizes as integers; the half-pixel shift in double, rounded back.
    const float dx = x - static_cast<float>(w / 2);
    const float dy = static_cast<float>(h / 2) - y;
    xe = static_cast<float>(static_cast<double>(dx) - 0.5);
    ye = static_cast<float>(static_cast<double>(dy) - 0.5);
}

// Uses the same integer halves as engineKeyPosition, so the centre cancels out and only the
// half-pixel shifts remain: (-40.5, 19.5) in a 100 x 80 image comes back as (9.5, 20.5). Changing
// the halves in one function alone would shift every key of an odd-sized image.
void CalibrationHandOver::handOverPosition(float xe, float ye, int w, int h, double& u, double& v)
{
    const float uf = static_cast<float>(w / 2) + xe;
    const float vf = static_cast<float>(h / 2) - ye;
    u = static_cast<double>(uf);
    v = static_cast<double>(vf);
}

int CalibrationHandOver::progressValue(int k, int n)
{
    // Without images there is nothing to divide by, so the progress counts as complete.
    if (n <= 0)
        return 100;
    // The share is narrowed to float and the result truncated, not rounded: 5 of 10 gives 80, but
    // 1 of 4 gives 69, because the float nearest to 0.7 lies just below it.
    const float share = static_cast<float>(0.6 + 0.4 * static_cast<double>(k) / static_cast<double>(n));
    return static_cast<int>(100.0 * static_cast<double>(share));
}

namespace
{

unsigned char colourByte(double value)
{
    // Clamping has to come before the narrowing cast, which would otherwise wrap 256 round to 0.
    // So 254.6 gives 255, 300 gives 255 and -3 gives 0.
    const long rounded = std::lround(value);
    return static_cast<unsigned char>(std::min(255L, std::max(0L, rounded)));
}

} // namespace

CalibrationHandOver CalibrationHandOver::build(const std::vector<std::string>& imagePaths,
                                               const std::vector<ImageSize>& sizes,
                                               const std::vector<SfmImageRecord>& images, int numCameras,
                                               const int* addedOrder, const CameraParams* cameras, int numPoints,
                                               const v3_t* points, const v3_t* colours, const PointViewList& pointViews)
{
    CalibrationHandOver h;
    // An image index outside the list yields a 0 x 0 size, which the camera loop treats the same
    // as an unknown size.
    auto sizeOf = [&](int image) {
        return image >= 0 && static_cast<std::size_t>(image) < sizes.size() ? sizes[static_cast<std::size_t>(image)]
                                                                            : ImageSize();
    };

    // Engine camera index -> handed-over camera index (-1: left out).
    std::vector<int> exported(static_cast<std::size_t>(std::max(numCameras, 0)), -1);
    for (int c = 0; c < numCameras; ++c) {
        const int image = addedOrder[c];
        const ImageSize size = sizeOf(image);
        // An image index without a record is refused here too, so the point loop can index images
        // without checking again. The index is recorded in imagesWithoutSize in that case as well.
        if (image < 0 || size.width <= 0 || size.height <= 0 || static_cast<std::size_t>(image) >= images.size()) {
            h.imagesWithoutSize.push_back(image);
            continue;
        }
        const CameraParams& cam = cameras[c];
        // Numbers follow the kept cameras only: if the second of three cameras is left out,
        // exported holds 0, -1, 1. The per-camera arrays below each gain one entry per kept
        // camera, so position and number agree.
        exported[static_cast<std::size_t>(c)] = h.cameraCount++;
        h.imageIds.push_back(image);
        h.names.push_back(static_cast<std::size_t>(image) < imagePaths.size()
                              ? imagePaths[static_cast<std::size_t>(image)]
                              : std::string());

        const double f = cam.focal;
        h.intrinsics.push_back({f, 0.0, 0.5 * size.width, 0.0, f, 0.5 * size.height, 0.0, 0.0, 1.0});

        std::array<double, 9> R;
        // Elements 0 to 2 are the first row of the row-major rotation; negating just that row
        // applies diag(-1, 1, 1) from the left.
        for (int i = 0; i < 9; ++i)
            R[static_cast<std::size_t>(i)] = (i < 3 ? -1.0 : 1.0) * cam.rotation[i];
        h.rotations.push_back(R);

        // t_b = -R_b C_b, first component negated.
        std::array<double, 3> t;
        for (int r = 0; r < 3; ++r) {
            double s = 0.0;
            for (int q = 0; q < 3; ++q)
                s += cam.rotation[3 * r + q] * cam.position[q];
            t[static_cast<std::size_t>(r)] = -s;
        }
        t[0] = -t[0];
        h.translations.push_back(t);
        // Two radial terms padded with zeros to five, the coefficient count that loadInto passes
        // on.
        h.distortions.push_back({cam.radial[0], cam.radial[1], 0.0, 0.0, 0.0});
    }

    // The shorter of the two counts bounds the loop, so points and colours need at least that many
    // entries.
    const int pointLimit = std::min(numPoints, static_cast<int>(pointViews.size()));
    for (int p = 0; p < pointLimit; ++p) {
        const std::vector<TrackView>& views = pointViews[static_cast<std::size_t>(p)];
        std::vector<double> positions;
        std::vector<int> cams;
        for (const TrackView& view : views) {
            // view.image is an engine camera index, not an image index; addedOrder turns it into
            // the image whose keys and size apply.
            if (view.image < 0 || view.image >= numCameras)
                continue;
            const int target = exported[static_cast<std::size_t>(view.image)];
            if (target < 0)
                continue;
            const int image = addedOrder[view.image];
            const SfmImageRecord& record = images[static_cast<std::size_t>(image)];
            if (view.key < 0 || view.key >= record.NumKeys())
                continue;
            const Keypoint& key = record.keys[static_cast<std::size_t>(view.key)];
            const ImageSize size = sizeOf(image);
            double u = 0.0, v = 0.0;
            handOverPosition(key.x, key.y, size.width, size.height, u, v);
            // One camera number and two coordinates are added together, so entry i of cams belongs
            // to entries 2i and 2i + 1 of positions.
            cams.push_back(target);
            positions.push_back(u);
            positions.push_back(v);
        }
        // Skipping here, before anything is stored, keeps the point arrays in step. From the first
        // skipped point on, a handed-over point's number is lower than its engine index p.
        if (cams.empty())
            continue;
        const v3_t& X = points[p];
        h.objectPoints.insert(h.objectPoints.end(), {X.p[0], X.p[1], X.p[2]});
        h.viewCounts.push_back(static_cast<int>(cams.size()));
        h.imagePositions.push_back(std::move(positions));
        h.cameraLists.push_back(std::move(cams));
        const v3_t& col = colours[p];
        for (int i = 0; i < 3; ++i)
            h.colours.push_back(colourByte(col.p[i]));
        ++h.pointCount;
    }
    return h;
}

bool CalibrationHandOver::loadInto(Calibration_Info& calibration)
{
    // The camera layer takes one pointer per camera for each matrix. They point straight into this
    // object's arrays, so no array may grow between here and the call.
    std::vector<double*> R, t, K, D;
    for (int c = 0; c < cameraCount; ++c) {
        R.push_back(rotations[static_cast<std::size_t>(c)].data());
        t.push_back(translations[static_cast<std::size_t>(c)].data());
        K.push_back(intrinsics[static_cast<std::size_t>(c)].data());
        D.push_back(distortions[static_cast<std::size_t>(c)].data());
    }
    return calibration.load_calibration(names, cameraCount, pointCount, R.data(), t.data(), K.data(), D.data(), 5,
                                        objectPoints, imagePositions, viewCounts, cameraLists, colours);
}

void CalibrationHandOver::sparseDisplayPoints(int numPoints, const v3_t* points, const v3_t* colours,
                                              const PointViewList& pointViews, int numCameras,
                                              const CameraParams* cameras, std::vector<cv::Point3f>& displayPoints,
                                              std::vector<int>& displayColours)
{
    displayPoints.clear();
    displayColours.clear();
    const int pointLimit = std::min(numPoints, static_cast<int>(pointViews.size()));
    for (int p = 0; p < pointLimit; ++p) {
        // Skipped points leave no gap, so a display index cannot be used as an engine point index.
        if (pointViews[static_cast<std::size_t>(p)].empty())
            continue;
        const v3_t& X = points[p];
        displayPoints.emplace_back(static_cast<float>(X.p[0]), static_cast<float>(X.p[1]), static_cast<float>(X.p[2]));
        for (int i = 0; i < 3; ++i)
            displayColours.push_back(static_cast<int>(colourByte(colours[p].p[i])));
    }
    // Every engine camera is shown, including those that build would leave out for want of a size.
    // With 100 viewed points and 4 cameras the result is 108 display points and 324 colour values.
    for (int c = 0; c < numCameras; ++c) {
        const CameraParams& cam = cameras[c];
        const cv::Point3f centre(static_cast<float>(cam.position[0]), static_cast<float>(cam.position[1]),
                                 static_cast<float>(cam.position[2]));
        displayPoints.push_back(centre);
        displayColours.insert(displayColours.end(), {0, 103, 255});
        // R^-1 (0, 0, -0.05) = -0.05 times the third row of R.
        const cv::Point3f ahead(static_cast<float>(cam.position[0] - 0.05 * cam.rotation[6]),
                                static_cast<float>(cam.position[1] - 0.05 * cam.rotation[7]),
                                static_cast<float>(cam.position[2] - 0.05 * cam.rotation[8]));
        displayPoints.push_back(ahead);
        displayColours.insert(displayColours.end(), {0, 50, 255});
    }
}

} // namespace hv
