/*
 * Turns a photo set with known cameras into a ready project whose correct masks and hull are
 * known. Opening it thresholds each photo into a truth mask, moves the cameras into the box's
 * frame, hands them to the calibration and carves the box grid with the masks of the good views.
 * Sampling then draws sparse points from that hull and loads the calibration a second time, while
 * marking derives strokes from a single truth mask. The masks, the good views, the grid counts and
 * the one stored image size are shared by these steps, so a successful open has to come first.
 */
#include "maskproject.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fstream>
#include <random>

namespace morvex::testkit
{

namespace
{

// The odd side leaves a true centre pixel: radius 10 gives a 21 x 21 element that reaches 10
// pixels each way.
cv::Mat disk(int radius)
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

// The mask with every hole its outer outlines enclose filled.
cv::Mat fillHoles(const cv::Mat& mask)
{
    // Contour finding in older OpenCV releases writes into its input, so it gets a copy and the
    // caller's mask stays intact.
    std::vector<std::vector<cv::Point>> outer;
    cv::findContours(mask.clone(), outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::Mat filled(mask.size(), CV_8U, cv::Scalar(0));
    // Index -1 draws all the contours. RETR_EXTERNAL reported no hole borders, so the fill paints
    // straight over the holes.
    cv::drawContours(filled, outer, -1, cv::Scalar(255), cv::FILLED);
    return filled;
}

// The longest outer outline of a mask, closed, through pixel centres.
std::vector<QPointF> outline(const cv::Mat& mask)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<QPointF> line;
    // An empty mask has no outline. Leaving here also protects the front() call below, which needs
    // at least one point.
    if (contours.empty())
        return line;
    const auto& longest = *std::max_element(contours.begin(), contours.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // Contour points are pixel indices; half a pixel moves them to the pixel centres, so (10, 20)
    // becomes (10.5, 20.5).
    for (const cv::Point& q : longest)
        line.emplace_back(q.x + 0.5, q.y + 0.5);
    // The first point is repeated at the end, because the list itself carries no closed flag.
    line.push_back(line.front());
    return line;
}

} // namespace

// Dilating before eroding bridges dark gaps up to roughly twice the dilation radius, about 20
// pixels for a radius of 10. The erosion then takes back the growth at the outer outline.
cv::Mat thresholdSilhouette(const cv::Mat& photo, int dilatePixels, int erodePixels)
{
    cv::Mat grey, mask;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // The limit is 48.45, so in an 8-bit image grey 48 becomes 0 and grey 49 becomes 255.
    cv::threshold(grey, mask, 0.19 * 255.0, 255, cv::THRESH_BINARY);
    // Outside the image counts as background for both steps, as in a plain
    // image-processing package.
    cv::dilate(mask, mask, disk(dilatePixels), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::erode(mask, mask, disk(erodePixels), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    return mask;
}

MaskProject::MaskProject() = default;

MaskProject::~MaskProject() = default;

// The project data ends up with plain pointers to the calibration and to info, so both must
// outlive its use. After a refusal the caller's calibration holds the new, refused object, while
// the pointers in data are left as they were.
bool attachSetCameras(const MiddleburySet& set, hv::ProjectData& data, hv::ProjectInfo& info,
                      std::unique_ptr<Calibration_Info>& calibration, std::string& error)
{
    const std::size_t n = set.cameras.size();
    // One record and one flag per camera must exist before the next step, which passes both lists
    // to the constructor.
    data.silhouettes.resize(n);
    data.imageSilhouetteFlags.assign(n, 0);
    calibration = std::make_unique<Calibration_Info>(data.silhouettes, data.imageSilhouetteFlags);
    if (!set.loadCameras(*calibration)) {
        error = "the calibration refused the cameras";
        return false;
    }
    calibration->initializeImageDimensions();
    data.calibration = calibration.get();
    data.projectInfo = &info;
    return true;
}

// Expects a fresh object: the good views and the masks are appended, not reset. A failure part of
// the way leaves what was built so far in place, with the reason in error_.
bool MaskProject::open(const std::string& setFolder, const QString& workFolder, const Eigen::Vector3d& boxLow,
                       const Eigen::Vector3d& boxHigh, double margin, int longestDivisions)
{
    if (!set.load(setFolder)) {
        error_ = set.error();
        return false;
    }
    const int n = static_cast<int>(set.cameras.size());
    // Only the first matching list is read, even if the folder holds several.
    const QStringList lists = QDir(QString::fromStdString(setFolder))
                                  .entryList({QStringLiteral("*_good_silhouette_images.txt")}, QDir::Files);
    if (lists.isEmpty()) {
        error_ = "no list of good silhouette images";
        return false;
    }
    std::ifstream in(QDir(QString::fromStdString(setFolder)).filePath(lists.front()).toStdString());
    std::string name;
    // Names are separated by white space and compared exactly. One that fits no camera is skipped,
    // and goodViews follows the order of the list, not that of the cameras.
    while (in >> name)
        for (int c = 0; c < n; ++c)
            if (set.cameras[static_cast<size_t>(c)].name == name)
                goodViews.push_back(c);
    // Without a good view nothing could refute a voxel, and the carved hull would be the whole
    // box.
    if (goodViews.empty()) {
        error_ = "no good view listed";
        return false;
    }

    for (int c = 0; c < n; ++c) {
        // The camera matrices refer to the stored pixel grid, so a rotation noted in the photo's
        // metadata must not be applied.
        const cv::Mat photo =
            cv::imread(set.cameras[static_cast<size_t>(c)].photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty()) {
            error_ = "unreadable photo " + set.cameras[static_cast<size_t>(c)].photo;
            return false;
        }
        // The size of the last photo is kept for all views, and the bounds tests before each mask
        // lookup rely on it. The photos must therefore share one size.
        width_ = photo.cols;
        height_ = photo.rows;
        truths_.push_back(fillHoles(thresholdSilhouette(photo, 10, 10)));
        // The copy widened by 3 pixels serves voxelInsideTruthHull; the carving uses the tight
        // mask.
        slackTruths_.emplace_back();
        cv::dilate(truths_.back(), slackTruths_.back(), disk(3));
    }

    // A side from 0 to 10 with margin 0.1 becomes 11 wide and starts at 5 - 5.5 = -0.5, so it
    // grows by 0.5 at both ends.
    const Eigen::Vector3d size = (boxHigh - boxLow) * (1.0 + margin);
    const Eigen::Vector3d corner = 0.5 * (boxLow + boxHigh) - 0.5 * size;
    // Must come before setUpProject, which hands the camera translations to the calibration. From
    // here on the box runs from zero to size.
    set.moveOrigin(corner);
    if (!setUpProject(workFolder))
        return false;

    float lo[3] = {0.f, 0.f, 0.f};
    float hi[3] = {static_cast<float>(size.x()), static_cast<float>(size.y()), static_cast<float>(size.z())};
    calibration->set_hull_limits(lo, hi);
    // A longest width of 2 with 100 divisions asks for voxels of side 0.02. The per-axis counts
    // are then read back from the calibration, so that divisions and info agree with its grid.
    calibration->generate_hull_sizes(static_cast<float>(size.maxCoeff() / longestDivisions));
    const std::array<int, 3> counts = calibration->get_hull_size();
    for (int a = 0; a < 3; ++a) {
        divisions[a] = counts[static_cast<size_t>(a)];
        info.boxDivisions[a] = divisions[a];
        info.boxWidths[a] = hi[a];
    }
    info.boxDefined = true;
    // Carving comes last since it needs the masks, the good views, the moved cameras and the grid
    // counts.
    carveTruthHull();
    return true;
}

// Fills info and data for the cameras already in set. The image ids have to be listed before the
// paths are built, and the folders have to exist before the photos are linked into them.
bool MaskProject::setUpProject(const QString& workFolder)
{
    const int n = static_cast<int>(set.cameras.size());
    if (!attachSetCameras(set, data, info, calibration, error_))
        return false;
    // data keeps the address of a member of this object, as it does for info, so it must not be
    // used after the project is gone.
    data.sharedData2D = &shared;

    info.imagesFolder = QDir(workFolder).filePath("images");
    info.maskFolder = QDir(workFolder).filePath("mask");
    if (!QDir().mkpath(info.imagesFolder) || !QDir().mkpath(info.maskFolder)) {
        error_ = "cannot make the project folders";
        return false;
    }
    // All images count as calibrated, and an image's id equals its camera index.
    for (int c = 0; c < n; ++c)
        info.calibratedImageIds.push_back(c);
    info.buildCalibratedImagePaths();
    info.createLabelImageFileNames();
    info.createSilhouetteFileNames();
    // The target is made absolute because a relative one would be resolved from the link's own
    // folder. QFile::link does not overwrite, so a work folder that already holds these links
    // makes open fail.
    for (int c = 0; c < n; ++c)
        if (!QFile::link(
                QFileInfo(QString::fromStdString(set.cameras[static_cast<size_t>(c)].photo)).absoluteFilePath(),
                info.calibratedImagePath(c))) {
            error_ = "cannot link the photos";
            return false;
        }
    info.computeSilhouetteScales();
    info.resetSegmentationOrder();
    // One stroke entry per image lets markImage assign by index. The foreground rectangles are not
    // sized here.
    data.markerStrokes.resize(static_cast<size_t>(n));
    data.markerStrokeKinds.resize(static_cast<size_t>(n));
    data.markerStrokeActive.resize(static_cast<size_t>(n));
    data.markerStrokeWidths.resize(static_cast<size_t>(n));
    return true;
}

// A voxel stays when its centre falls on the truth mask in each good view that has it in the
// picture. The running index equals (i * Y + j) * Z + k, the formula sampleHullPoints uses: with Y
// = 3 and Z = 4, voxel (1, 2, 3) is entry 23.
void MaskProject::carveTruthHull()
{
    const int X = divisions[0], Y = divisions[1], Z = divisions[2];
    truthHull_.assign(static_cast<size_t>(X) * static_cast<size_t>(Y) * static_cast<size_t>(Z), 0);
    size_t index = 0;
    for (int i = 0; i < X; ++i)
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k, ++index) {
                Eigen::Vector3d centre;
                calibration->get_voxel_coordinates(i, j, k, centre);
                bool inside = true;
                for (size_t g = 0; g < goodViews.size() && inside; ++g) {
                    const Eigen::Vector2d u = set.project(goodViews[g], centre);
                    const int x = static_cast<int>(u.x()), y = static_cast<int>(u.y());
                    // A centre outside the photo leaves inside true, since that view cannot refute
                    // it. The lower bounds are tested on u because the cast truncates towards
                    // zero: -0.4 would pass as column 0.
                    if (u.x() >= 0 && u.y() >= 0 && x < width_ && y < height_)
                        inside = truths_[static_cast<size_t>(goodViews[g])].at<unsigned char>(y, x) != 0;
                }
                truthHull_[index] = inside ? 1 : 0;
            }
}

// Needs the carved hull from open. Points that too few cameras see are dropped after the draw, so
// set.points may end up shorter than count.
bool MaskProject::sampleHullPoints(int count, unsigned seed)
{
    const int X = divisions[0], Y = divisions[1], Z = divisions[2];
    // Positions beyond the grid count as empty, so a filled voxel on a face of the box is a
    // surface voxel too.
    auto at = [&](int i, int j, int k) {
        if (i < 0 || j < 0 || k < 0 || i >= X || j >= Y || k >= Z)
            return false;
        return truthHull_[(static_cast<size_t>(i) * static_cast<size_t>(Y) + static_cast<size_t>(j)) *
                              static_cast<size_t>(Z) +
                          static_cast<size_t>(k)] != 0;
    };
    // Surface voxels with their outward normals (towards their empty
    // neighbours).
    struct Surface {
        int i, j, k;
        Eigen::Vector3d normal;
    };
    std::vector<Surface> surface;
    const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < X; ++i)
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k) {
                if (!at(i, j, k))
                    continue;
                Eigen::Vector3d normal = Eigen::Vector3d::Zero();
                for (const auto& s : steps)
                    if (!at(i + s[0], j + s[1], k + s[2]))
                        normal += Eigen::Vector3d(s[0], s[1], s[2]);
                // Opposite empty neighbours cancel: a sheet one voxel thick, open only towards +x
                // and -x, sums to zero and is left out for want of a direction. Open towards +x
                // and +y gives (0.71, 0.71, 0).
                if (normal.squaredNorm() > 0)
                    surface.push_back({i, j, k, normal.normalized()});
            }
    if (static_cast<int>(surface.size()) < count) {
        error_ = "the truth hull has too few surface voxels";
        return false;
    }
    // The same seed repeats the draw with the same standard library; the standard does not fix how
    // shuffle uses the generator.
    std::mt19937 rng(seed);
    std::shuffle(surface.begin(), surface.end(), rng);
    surface.resize(static_cast<size_t>(count));

    set.points.clear();
    for (const Surface& s : surface) {
        MiddleburySet::SparsePoint p;
        calibration->get_voxel_coordinates(s.i, s.j, s.k, p.X);
        for (int c = 0; c < static_cast<int>(set.cameras.size()); ++c) {
            const MiddleburySet::Camera& cam = set.cameras[static_cast<size_t>(c)];
            // The camera centre is the point that R X + t maps to zero, hence -R^T t.
            const Eigen::Vector3d centre = -cam.R.transpose() * cam.t;
            const Eigen::Vector2d u = set.project(c, p.X);
            // A camera counts when it lies on the outer side of the surface and the point falls
            // inside its image. Other parts of the hull that may stand in between are not
            // considered.
            if (s.normal.dot(centre - p.X) <= 0 || u.x() < 0 || u.y() < 0 || u.x() >= width_ || u.y() >= height_)
                continue;
            p.cameras.push_back(c);
            p.pixels.push_back(u);
        }
        // One view fixes only a ray, so a point needs at least two.
        if (p.cameras.size() < 2)
            continue;
        p.bgr[0] = p.bgr[1] = p.bgr[2] = 200;
        set.points.push_back(p);
    }

    // The calibration is loaded again with the points; the grid follows.
    float lo[3], hi[3];
    // The limits and the voxel side are read before the reload and set again after it, so the grid
    // still fits divisions and the hull already carved.
    calibration->get_hull_limits(lo, hi);
    const float side = calibration->get_voxel_side_length();
    if (!set.loadWithSparsePoints(*calibration)) {
        error_ = "the calibration refused the points";
        return false;
    }
    calibration->initializeImageDimensions();
    calibration->set_hull_limits(lo, hi);
    calibration->generate_hull_sizes(side);
    data.initializeSegmentationState(&info);
    return true;
}

// Index c must already exist in data.foregroundRects and in the stroke lists. An empty truth mask
// yields two empty strokes.
void MaskProject::markImage(int c)
{
    const cv::Mat& mask = truth(c);
    const cv::Rect r = cv::boundingRect(mask);
    const size_t i = static_cast<size_t>(c);
    // The rectangle is not clipped: an object starting at column 5 gives a left edge of -7. The 24
    // is 12 pixels for each of the two sides.
    data.foregroundRects[i] = cv::Rect(r.x - 12, r.y - 12, r.width + 24, r.height + 24);
    cv::Mat inner, outer;
    // An object thinner than about 24 pixels vanishes in this erosion, and its inner stroke is
    // then empty.
    cv::erode(mask, inner, disk(12));
    cv::dilate(mask, outer, disk(10));
    // The four lists run in parallel: the inner stroke has kind 2 and width 5, the outer one kind
    // 1 and width 4.
    data.markerStrokes[i] = {outline(inner), outline(outer)};
    data.markerStrokeKinds[i] = {2, 1};
    data.markerStrokeActive[i] = {1, 1};
    data.markerStrokeWidths[i] = {5, 4};
}

// Looser than the carving, which tests centres on the tight masks. Different corners may satisfy
// different views, but a single good view in which all eight miss rejects the voxel.
bool MaskProject::voxelInsideTruthHull(const Eigen::Vector3d& centre, double half) const
{
    for (int c : goodViews) {
        bool any = false;
        for (int corner = 0; corner < 8 && !any; ++corner) {
            // The three bits of corner choose the signs for x, y and z: corner 5 is binary 101,
            // giving +x, -y, +z.
            const Eigen::Vector3d X(centre.x() + (corner & 1 ? half : -half), centre.y() + (corner & 2 ? half : -half),
                                    centre.z() + (corner & 4 ? half : -half));
            const Eigen::Vector2d u = set.project(c, X);
            const int x = static_cast<int>(u.x()), y = static_cast<int>(u.y());
            // The bounds test comes first, so the mask is read only at pixels inside the image.
            any = !(u.x() >= 0 && u.y() >= 0 && x < width_ && y < height_) ||
                  slackTruths_[static_cast<size_t>(c)].at<unsigned char>(y, x) != 0;
        }
        if (!any)
            return false;
    }
    return true;
}

} // namespace morvex::testkit
