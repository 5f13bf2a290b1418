/*
 * Paints a square texture for a mesh from photographs split into two frequency bands. compute runs
 * the steps in order: face visibility, one paint step per camera, the final sum, then hole
 * filling. The blurred low band is averaged over the cameras that see a face, which evens out
 * brightness between photographs, while the fine detail comes from the camera in which the face
 * appears largest and is not averaged across cameras. The painter keeps its sums over all cameras
 * but rebuilds projections, weights and mask for each one. Stop requests are polled between steps,
 * not inside them.
 */
#include "multibandtexturemapper.h"

#include "holefilling.h"
#include "textureimage.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/taskpool.h"
#include "common_libs/utility-2d/geometry2d.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "hvcamera/calibrationinfo.h"

#include <QDebug>
#include <QElapsedTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>

namespace hv
{

namespace
{

constexpr int T = MultiBandTextureMapper::textureSize;

// One photograph split into its two bands (3 x float, blue, green, red).
struct Photo {
    cv::Mat low;
    cv::Mat high;
    bool valid = false;
};

// A photograph that cannot be read comes back with valid still false, and compute then leaves that
// camera out instead of failing.
Photo loadPhoto(const Calibration_Info& calibration, int camera)
{
    Photo photo;
    const std::string path = calibration.get_undistorted_image_path(camera);
    // The orientation tag is ignored so that pixels stay where the file stores them; a rotated
    // image would no longer match the projected points.
    cv::Mat image = path.empty() ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty()) {
        qWarning() << "texturing: photograph of camera" << camera
                   << "cannot be read, camera skipped:" << QString::fromStdString(path);
        return photo;
    }
    cv::Mat pixels;
    image.convertTo(pixels, CV_32FC3);
    cv::GaussianBlur(pixels, photo.low, cv::Size(15, 15), 12.0, 12.0, cv::BORDER_REFLECT_101);
    // The detail is signed and adds up with the blur to the original: a pixel of 200 over a
    // blurred 180 leaves 20, and one of 170 leaves -10.
    photo.high = pixels - photo.low;
    photo.valid = true;
    return photo;
}

// The five texture buffers of one compute(); rows are in buffer order (row
// 2047 - y for texel y).
struct TextureBuffers {
    cv::Mat lowSum = cv::Mat::zeros(T, T, CV_32FC3);
    cv::Mat high = cv::Mat::zeros(T, T, CV_32FC3);
    cv::Mat weightSum = cv::Mat::zeros(T, T, CV_32FC1);
    cv::Mat coverage = cv::Mat::zeros(T, T, CV_8UC1);
    cv::Mat highWritten = cv::Mat::zeros(T, T, CV_8UC1);
};

// Packs a texel into 32 bits, so both coordinates must lie in 0..65535. For example (5, 3) becomes
// 3 * 65536 + 5 = 196613.
std::uint32_t packTexel(int x, int y)
{
    return static_cast<std::uint32_t>(x) | (static_cast<std::uint32_t>(y) << 16);
}

// What stays the same for every camera: the faces, their texture triangles,
// the texels each one covers and groups of faces that share no texel.
struct Layout {
    std::vector<cv::Point2f> uv;       // per point, 0..1
    std::vector<double> uvArea;        // per face, 0 when the face is skipped
    std::vector<size_t> texelStart;    // per face, into texels; F + 1 entries
    std::vector<std::uint32_t> texels; // x | y << 16, texture frame
    std::vector<std::vector<int>> groups;
};

// Union-find lookup that shortens the path as it walks by pointing a face at its grandparent. With
// the chain 3 -> 2 -> 1 -> 0, a lookup of 3 relinks it to 1, moves there and ends at 0.
int findRoot(std::vector<int>& parent, int f)
{
    while (parent[static_cast<size_t>(f)] != f) {
        parent[static_cast<size_t>(f)] = parent[static_cast<size_t>(parent[static_cast<size_t>(f)])];
        f = parent[static_cast<size_t>(f)];
    }
    return f;
}

// Faces whose texels meet are painted by one task in face order; different
// groups write disjoint texels, so painting them in parallel changes nothing.
void groupFaces(Layout& layout, int faces)
{
    std::vector<int> parent(static_cast<size_t>(faces));
    std::iota(parent.begin(), parent.end(), 0);
    // Holds the first face that claimed each texel. That is enough to join all faces of the texel,
    // since each later one is merged with this same face.
    std::vector<int> owner(static_cast<size_t>(T) * T, -1);
    for (int f = 0; f < faces; ++f) {
        for (size_t k = layout.texelStart[static_cast<size_t>(f)]; k < layout.texelStart[static_cast<size_t>(f) + 1];
             ++k) {
            const std::uint32_t texel = layout.texels[k];
            int& o = owner[static_cast<size_t>(texel >> 16) * T + (texel & 0xffffu)];
            if (o < 0) {
                o = f;
                continue;
            }
            const int a = findRoot(parent, o);
            const int b = findRoot(parent, f);
            // The smaller root wins, so the root of a set is its lowest face number.
            if (a != b)
                parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
        }
    }
    // Faces are visited in rising order, so each group lists its faces in that order too. If faces
    // 0 and 2 share a texel and 1 shares none, the groups are {0, 2} and {1}.
    std::vector<int> groupOf(static_cast<size_t>(faces), -1);
    for (int f = 0; f < faces; ++f) {
        if (layout.uvArea[static_cast<size_t>(f)] <= 0.0)
            continue;
        const int root = findRoot(parent, f);
        int& g = groupOf[static_cast<size_t>(root)];
        if (g < 0) {
            g = static_cast<int>(layout.groups.size());
            layout.groups.emplace_back();
        }
        layout.groups[static_cast<size_t>(g)].push_back(f);
    }
}

// Demands exactly one coordinate tuple per mesh point, because uv is later indexed by point id. On
// failure uv is left untouched.
bool readTextureCoordinates(vtkPolyData* mesh, std::vector<cv::Point2f>& uv)
{
    vtkDataArray* tcoords = mesh->GetPointData() ? mesh->GetPointData()->GetTCoords() : nullptr;
    const vtkIdType points = mesh->GetNumberOfPoints();
    if (!tcoords || tcoords->GetNumberOfComponents() < 2 || tcoords->GetNumberOfTuples() != points)
        return false;
    uv.resize(static_cast<size_t>(points));
    for (vtkIdType p = 0; p < points; ++p)
        uv[static_cast<size_t>(p)] = cv::Point2f(static_cast<float>(tcoords->GetComponent(p, 0)),
                                                 static_cast<float>(tcoords->GetComponent(p, 1)));
    return true;
}

} // namespace

// The state of one compute() call.
class MultiBandPainter
{
public:
    // The calibration, mesh, visibility table and face list are referenced, not copied, and must
    // outlive the painter. A chosen camera of -1 with a largest area of 0 lets the first camera
    // with a positive projected area win.
    MultiBandPainter(const Calibration_Info& calibration, vtkPolyData* mesh, std::vector<cv::Point2f> uv,
                     const cv::Mat& visibility, const std::vector<TextureMapper::FaceCorners>& faces)
        : calibration_(calibration), mesh_(mesh), visibility_(visibility), faces_(faces), chosen_(faces.size(), -1),
          largest_(faces.size(), 0.0f)
    {
        layout_.uv = std::move(uv);
        prepareLayout();
    }

    // Adds one camera to the running sums. The weights of the whole photograph are completed
    // before any texel is painted, because a pixel's weight can depend on several faces.
    void paintCamera(int camera, const Photo& photo)
    {
        projectPoints(camera);
        cv::Mat weight = cv::Mat::zeros(photo.low.size(), CV_32FC1);
        cv::Mat mask = cv::Mat::zeros(photo.low.size(), CV_8UC1);
        blendWeights(camera, weight, mask);
        // Cleared for each camera, so that its first detail value replaces what an earlier camera
        // left in the texel, and only values of the same camera are averaged.
        buffers_.highWritten.setTo(0);
        hv::util::TaskPool::instance().parallelFor(static_cast<int>(layout_.groups.size()), [&](int g) {
            for (int f : layout_.groups[static_cast<size_t>(g)])
                paintFace(f, camera, photo, weight, mask);
        });
    }

    // Low-band mean plus detail, as 8-bit BGR, and the coverage.
    void finish(cv::Mat& texture, cv::Mat& coverage)
    {
        // Divides the sums in place, so this must run once, after the last camera. Low values of
        // 100 with weight 2 and 130 with weight 1 give (200 + 130) / 3 = 110; a detail of 15 makes
        // the texel 125.
        for (int r = 0; r < T; ++r) {
            cv::Vec3f* low = buffers_.lowSum.ptr<cv::Vec3f>(r);
            cv::Vec3f* high = buffers_.high.ptr<cv::Vec3f>(r);
            const float* weights = buffers_.weightSum.ptr<float>(r);
            std::uint8_t* covered = buffers_.coverage.ptr<std::uint8_t>(r);
            for (int c = 0; c < T; ++c) {
                if (!covered[c])
                    continue;
                if (weights[c] > 0.0f) {
                    low[c] /= weights[c];
                } else {
                    // Reached only through pixels of faces seen edge-on (weight
                    // 0): no colour to average, so the texel is left to the
                    // hole filling instead of becoming 0 / 0.
                    covered[c] = 0;
                    low[c] = cv::Vec3f();
                    high[c] = cv::Vec3f();
                }
            }
        }
        cv::Mat sum = buffers_.lowSum + buffers_.high;
        // The conversion rounds and saturates, so a sum of 262 becomes 255 and a negative one
        // becomes 0.
        sum.convertTo(texture, CV_8UC3);
        // This shares the pixel data with the painter's buffer, so hole filling also changes that
        // buffer.
        coverage = buffers_.coverage;
    }

private:
    // Runs once for all cameras, since the texels of a face depend only on its texture
    // coordinates.
    void prepareLayout()
    {
        const int faces = static_cast<int>(faces_.size());
        const vtkIdType points = static_cast<vtkIdType>(layout_.uv.size());
        layout_.uvArea.assign(faces_.size(), 0.0);
        layout_.texelStart.assign(faces_.size() + 1, 0);
        std::vector<cv::Point2f> triangle(3);
        std::vector<cv::Point2f> spans;
        for (int f = 0; f < faces; ++f) {
            // Written before any check can skip the face, so a skipped face gets an empty texel
            // range rather than a wrong one.
            layout_.texelStart[static_cast<size_t>(f)] = layout_.texels.size();
            const TextureMapper::FaceCorners& face = faces_[static_cast<size_t>(f)];
            if (face.count < 3 || !cornersValid(face, points))
                continue;
            const cv::Point2f& ta = layout_.uv[static_cast<size_t>(face.ids[0])];
            const cv::Point2f& tb = layout_.uv[static_cast<size_t>(face.ids[1])];
            const cv::Point2f& tc = layout_.uv[static_cast<size_t>(face.ids[2])];
            // This area is in units of the 0..1 texture square, whereas the triangle drawn below
            // is scaled to texels.
            const double area = triangleArea(ta, tb, tc);
            // A face flat in the texture would get an infinite weight; it has
            // no texel of its own to paint either.
            if (!(area > 0.0) || !std::isfinite(area))
                continue;
            layout_.uvArea[static_cast<size_t>(f)] = area;
            triangle[0] = ta * static_cast<float>(T);
            triangle[1] = tb * static_cast<float>(T);
            triangle[2] = tc * static_cast<float>(T);
            spans.clear();
            rasterizeTriangleSpans(buffers_.coverage, triangle, spans);
            for (const cv::Point2f& s : spans)
                layout_.texels.push_back(packTexel(static_cast<int>(s.x), static_cast<int>(s.y)));
        }
        // The closing entry lets the last face find the end of its range through f + 1 like the
        // others.
        layout_.texelStart[faces_.size()] = layout_.texels.size();
        groupFaces(layout_, faces);
    }

    // A corner id indexes both the texture coordinates and the projections, so one bad id excludes
    // the whole face from layout and painting.
    static bool cornersValid(const TextureMapper::FaceCorners& face, vtkIdType points)
    {
        for (vtkIdType id : face.ids) {
            if (id < 0 || id >= points)
                return false;
        }
        return true;
    }

    void projectPoints(int camera)
    {
        vtkPoints* points = mesh_->GetPoints();
        const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
        projections_.resize(static_cast<size_t>(n));
        for (vtkIdType p = 0; p < n; ++p) {
            double x[3];
            points->GetPoint(p, x);
            cv::Point2d u;
            // Projected without lens distortion because the photographs loaded are the undistorted
            // ones.
            calibration_.project_point_without_distortion(cv::Point3d(x[0], x[1], x[2]), camera, u, 0);
            projections_[static_cast<size_t>(p)] = cv::Point2f(static_cast<float>(u.x), static_cast<float>(u.y));
        }
    }

    // First pass: the chosen camera per face, and per photograph pixel the
    // weight of the face(s) covering it.
    void blendWeights(int camera, cv::Mat& weight, cv::Mat& mask)
    {
        std::vector<cv::Point2f> triangle(3);
        std::vector<cv::Point2f> spans;
        for (size_t f = 0; f < faces_.size(); ++f) {
            // The visibility table has one row per face and one column per camera. Skipping faces
            // of zero texture area also keeps the division below from dividing by 0.
            if (layout_.uvArea[f] <= 0.0 || !visibility_.at<std::uint8_t>(static_cast<int>(f), camera))
                continue;
            for (int k = 0; k < 3; ++k)
                triangle[static_cast<size_t>(k)] = projections_[static_cast<size_t>(faces_[f].ids[k])];
            const double area = triangleArea(triangle[0], triangle[1], triangle[2]);
            // A running maximum over the cameras so far; a tie keeps the earlier camera. If a
            // later camera shows the face larger, its detail overwrites what was painted before.
            if (area > largest_[f]) {
                chosen_[f] = camera;
                largest_[f] = static_cast<float>(area);
            }
            // Photograph pixels per unit of texture area. A face covering 500 pixels in one camera
            // and 250 in another counts twice as much in the first, as its texture area is the
            // same in both.
            const float w = static_cast<float>(area / layout_.uvArea[f]);
            spans.clear();
            rasterizeTriangleSpans(weight, triangle, spans);
            for (const cv::Point2f& s : spans) {
                const int x = static_cast<int>(s.x);
                const int y = static_cast<int>(s.y);
                std::uint8_t& m = mask.ptr<std::uint8_t>(y)[x];
                float& pw = weight.ptr<float>(y)[x];
                if (m == 0) {
                    pw = w;
                    m = 255;
                } else {
                    // Each further face is averaged with the value so far, so the face order
                    // matters: weights 4, 2 and 6 give 3 and then 4.5, not the plain mean of 4.
                    pw = (w + pw) * 0.5f;
                }
            }
        }
    }

    // Second pass for one face: every texel of its texture triangle takes the
    // photograph pixel the affine map sends it to.
    void paintFace(int f, int camera, const Photo& photo, const cv::Mat& weight, const cv::Mat& mask)
    {
        if (!visibility_.at<std::uint8_t>(f, camera))
            return;
        const TextureMapper::FaceCorners& face = faces_[static_cast<size_t>(f)];
        std::vector<cv::Point2f> source(3);
        std::vector<cv::Point2f> target(3);
        for (int k = 0; k < 3; ++k) {
            // The map runs from texels to photograph pixels, so each texel looks up one pixel and
            // none inside the face is skipped by the scaling.
            source[static_cast<size_t>(k)] = layout_.uv[static_cast<size_t>(face.ids[k])] * static_cast<float>(T);
            target[static_cast<size_t>(k)] = projections_[static_cast<size_t>(face.ids[k])];
        }
        cv::Mat transform;
        triangleToTriangleTransform(source, target, transform);
        const double* m = transform.ptr<double>(0);
        // blendWeights has already compared this camera, so the test means that it shows the face
        // largest among the cameras up to now.
        const bool detail = chosen_[static_cast<size_t>(f)] == camera;
        const int w = photo.low.cols;
        const int h = photo.low.rows;
        for (size_t k = layout_.texelStart[static_cast<size_t>(f)]; k < layout_.texelStart[static_cast<size_t>(f) + 1];
             ++k) {
            const int x = static_cast<int>(layout_.texels[k] & 0xffffu);
            const int y = static_cast<int>(layout_.texels[k] >> 16);
            const double zp = m[6] * x + m[7] * y + m[8];
            // A zero divisor has no image point, so the texel is left for other faces, other
            // cameras or the hole filling.
            if (zp == 0.0)
                continue;
            const double qx = (m[0] * x + m[1] * y + m[2]) / zp;
            const double qy = (m[3] * x + m[4] * y + m[5]) / zp;
            // Truncation toward zero keeps (-1, 0) in column or row 0.
            if (!(qx > -1.0 && qx < w && qy > -1.0 && qy < h))
                continue;
            // The pixel is taken by truncation without interpolation: 10.9 reads column 10.
            const int px = static_cast<int>(qx);
            const int py = static_cast<int>(qy);
            // The mask is set only where a visible face was drawn in this photograph. Other pixels
            // carry no weight and must not mark the texel as covered.
            if (!mask.ptr<std::uint8_t>(py)[px])
                continue;
            // Texture y grows upwards while buffer rows grow downwards, so y = 0 lands in the last
            // row.
            const int row = T - 1 - y;
            const float pw = weight.ptr<float>(py)[px];
            buffers_.lowSum.ptr<cv::Vec3f>(row)[x] += pw * photo.low.ptr<cv::Vec3f>(py)[px];
            buffers_.weightSum.ptr<float>(row)[x] += pw;
            buffers_.coverage.ptr<std::uint8_t>(row)[x] = 255;
            if (!detail)
                continue;
            cv::Vec3f& hb = buffers_.high.ptr<cv::Vec3f>(row)[x];
            std::uint8_t& written = buffers_.highWritten.ptr<std::uint8_t>(row)[x];
            const cv::Vec3f& detailColour = photo.high.ptr<cv::Vec3f>(py)[px];
            // Faces that meet in a texel can each bring detail from this camera; the values are
            // averaged in face order, the latest counting half.
            if (written) {
                hb = (hb + detailColour) * 0.5f;
            } else {
                hb = detailColour;
                written = 1;
            }
        }
    }

    // Borrowed from compute, which declares the visibility table and the faces before the painter
    // so that they are destroyed after it.
    const Calibration_Info& calibration_;
    vtkPolyData* mesh_;
    const cv::Mat& visibility_;
    const std::vector<TextureMapper::FaceCorners>& faces_;
    TextureBuffers buffers_;
    Layout layout_;
    // Per face, the camera with the largest projected area so far, and below it that area in
    // photograph pixels.
    std::vector<int> chosen_;
    std::vector<float> largest_;
    // Per mesh point, its pixel in the camera being painted; overwritten by each paintCamera call.
    std::vector<cv::Point2f> projections_;
};

MultiBandTextureMapper::MultiBandTextureMapper()
    : projectData_(nullptr), projectInfo_(nullptr), context_(nullptr), processNumber_(9), progressStart_(0),
      progressEnd_(100), meshType_(0)
{
}

MultiBandTextureMapper::~MultiBandTextureMapper() = default;

void MultiBandTextureMapper::setProjectData(ProjectData* data)
{
    projectData_ = data;
}

void MultiBandTextureMapper::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
}

void MultiBandTextureMapper::setContextData(ContextData* context)
{
    context_ = context;
}

// Types 0 and 1 make compute fetch the mesh from the project data and store the texture there;
// with another value it uses the mesh already set and stores nothing.
void MultiBandTextureMapper::setMeshType(int type)
{
    meshType_ = type;
}

// Without a context there is nothing to poll, so the run cannot be stopped.
bool MultiBandTextureMapper::stopRequested() const
{
    return context_ && context_->texturingStop.isInterrupted();
}

// Only resets the reported progress; it interrupts nothing itself, so compute returns false right
// after calling it.
void MultiBandTextureMapper::stop()
{
    Q_EMIT percentageCompleted(0);
}

void MultiBandTextureMapper::fillHoles(cv::Mat& texture, cv::Mat& coverage)
{
    fillTextureHoles(texture, coverage, progressStart_, progressEnd_, [this](int p) { Q_EMIT percentageCompleted(p); });
}

// Returns true only when the run reaches its end. With no cameras the paint loop does not run and
// the texture stays black and uncovered.
bool MultiBandTextureMapper::compute()
{
    timings_ = Timings();
    QElapsedTimer total;
    total.start();
    const double window = progressEnd_ - progressStart_;
    if (projectData_ && (meshType_ == 0 || meshType_ == 1)) {
        // A copy: this thread takes no reference to an object the view draws.
        mesh_ = vtkSmartPointer<vtkPolyData>::New();
        projectData_->copyParameterizedMesh(meshType_, mesh_);
    }
    if (stopRequested())
        return false;
    if (!calibration_ || !mesh_) {
        qWarning() << "texturing: no cameras or no mesh, no texture made";
        stop();
        return false;
    }
    std::vector<cv::Point2f> uv;
    if (!readTextureCoordinates(mesh_, uv)) {
        qWarning() << "texturing: the mesh has no texture coordinates (2 components, one per point), no texture made";
        stop();
        return false;
    }
    try {
        const int m = calibration_->get_cam_count();
        cv::Mat visibility;
        computeFaceVisibility(visibility);
        const std::vector<FaceCorners> faces = collectFaces(mesh_);
        // uv is moved into the painter and must not be read afterwards.
        MultiBandPainter painter(*calibration_, mesh_, std::move(uv), visibility, faces);

        // The progress window is split into 30 % for visibility, 35 % for the cameras and the rest
        // for hole filling. With 0..100 and four cameras, the first one ends at 38.75, reported as
        // 38.
        double t = window * 0.3 + progressStart_;
        Q_EMIT percentageCompleted(static_cast<int>(t));
        Q_EMIT displayProcessInfoSignal(processNumber_, 0);
        if (stopRequested()) {
            stop();
            return false;
        }
        QElapsedTimer cameras;
        cameras.start();
        Photo photo = m > 0 ? loadPhoto(*calibration_, 0) : Photo();
        for (int i = 0; i < m; ++i) {
            // The two tasks touch different photographs, and next replaces photo only after both
            // have finished, so at most two photographs are held at a time. For the last camera
            // the second task does nothing.
            Photo next;
            // The next photograph is read and split while this one is painted.
            hv::util::TaskPool::instance().parallelFor(
                2,
                [&](int task) {
                    if (task == 0) {
                        if (photo.valid)
                            painter.paintCamera(i, photo);
                    } else if (i + 1 < m) {
                        next = loadPhoto(*calibration_, i + 1);
                    }
                },
                2);
            photo = std::move(next);
            // From the start value rather than summed, so that the last camera
            // reaches the window's 65 % exactly.
            t = window * 0.3 + progressStart_ + window * 0.35 * (i + 1) / m;
            Q_EMIT percentageCompleted(static_cast<int>(t));
            if (stopRequested()) {
                stop();
                return false;
            }
        }
        timings_.cameras = cameras.nsecsElapsed() * 1e-9;

        cv::Mat texture;
        cv::Mat coverage;
        painter.finish(texture, coverage);
        QElapsedTimer holes;
        holes.start();
        // Filled before the flip: the filling depends on the visiting order and leaves out row 0
        // as a source, so flipping first would change the colours.
        fillHoles(texture, coverage);
        timings_.holeFilling = holes.nsecsElapsed() * 1e-9;
        // Brings texel y back to row y, matching image data whose first row is the bottom one.
        cv::flip(texture, texture, 0);
        cv::cvtColor(texture, texture, cv::COLOR_BGR2RGB);
        // Checked before storing, so a run stopped here leaves the project's texture as it was.
        if (stopRequested()) {
            stop();
            return false;
        }
        if (projectData_ && (meshType_ == 0 || meshType_ == 1)) {
            auto image = vtkSmartPointer<vtkImageData>::New();
            matToImageData(texture, image);
            image->Modified();
            // The picture is made first because the image is moved away in the next call.
            const QImage picture = imageDataToQImage(image);
            // Handed over, not kept: the project data now shares the image.
            projectData_->storeTexture(meshType_, std::move(image), picture);
        }
    } catch (const std::exception& e) {
        // OpenCV errors and failed allocations derive from std::exception, so they end the run
        // with a warning and a false result instead of leaving compute.
        qWarning() << "texturing failed:" << e.what();
        stop();
        return false;
    }
    timings_.total = total.nsecsElapsed() * 1e-9;
    if (stopRequested()) {
        stop();
        return false;
    }
    Q_EMIT percentageCompleted(progressEnd_);
    Q_EMIT displayProcessInfoSignal(processNumber_, 1);
    return true;
}

} // namespace hv
