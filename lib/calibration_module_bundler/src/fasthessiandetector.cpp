#include "fasthessiandetector.h"

#include "pixelsums.h"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>

namespace
{

// The box filters are wider than the Gaussian derivatives they stand for:
// measured on Gaussian blobs, a filter of side L answers most strongly to a
// blob of scale about 1.4 * 1.2 * L / 9.
constexpr double boxBlobRatio = 1.4;

// Responses of one filter size on the octave's sampling grid; 0 where the
// filter does not fit the image.
struct Layer {
    int filter = 0;
    cv::Mat response; // CV_32F, grid rows x grid cols
};

void computeLayer(const PixelSums& sums, int step, Layer& layer)
{
    const int size = layer.filter;
    const int lobe = size / 3;
    const int half = (size - 1) / 2;
    const int lobeHalf = (lobe - 1) / 2;
    // Per unit of one lobe's area: grey-level contrasts of a few units then
    // score in the hundreds, where the usual thresholds sit.
    const float inverseArea = 1.0f / static_cast<float>(lobe * lobe);
    const int gridRows = layer.response.rows;
    const int gridCols = layer.response.cols;
    for (int gr = 0; gr < gridRows; ++gr) {
        const int y = gr * step;
        float* out = layer.response.ptr<float>(gr);
        if (y - half < 0 || y + half + 1 > sums.rows())
            continue;
        for (int gc = 0; gc < gridCols; ++gc) {
            const int x = gc * step;
            if (x - half < 0 || x + half + 1 > sums.cols())
                continue;
            // Three lobes of side `lobe` along the derivative's axis, 2 lobe - 1 wide across it.
            const std::int64_t yyAll = sums.box(y - half, x - lobe + 1, y + half + 1, x + lobe);
            const std::int64_t yyMid = sums.box(y - lobeHalf, x - lobe + 1, y + lobeHalf + 1, x + lobe);
            const std::int64_t xxAll = sums.box(y - lobe + 1, x - half, y + lobe, x + half + 1);
            const std::int64_t xxMid = sums.box(y - lobe + 1, x - lobeHalf, y + lobe, x + lobeHalf + 1);
            const std::int64_t xy =
                sums.box(y - lobe, x - lobe, y, x) + sums.box(y + 1, x + 1, y + lobe + 1, x + lobe + 1) -
                sums.box(y - lobe, x + 1, y, x + lobe + 1) - sums.box(y + 1, x - lobe, y + lobe + 1, x);
            const float dyy = static_cast<float>(yyAll - 3 * yyMid) * inverseArea;
            const float dxx = static_cast<float>(xxAll - 3 * xxMid) * inverseArea;
            const float dxy = static_cast<float>(xy) * inverseArea;
            out[gc] = dxx * dyy - 0.81f * dxy * dxy;
        }
    }
}

// Offset of the quadratic fitted to the 3 x 3 x 3 neighbourhood; false when
// the system is singular.
bool interpolate(const std::array<const Layer*, 3>& stack, int r, int c, cv::Vec3d& offset, double& peak)
{
    const auto v = [&stack, r, c](int l, int dr, int dc) {
        return static_cast<double>(stack[static_cast<std::size_t>(l)]->response.at<float>(r + dr, c + dc));
    };
    const double centre = v(1, 0, 0);
    const cv::Vec3d gradient((v(1, 0, 1) - v(1, 0, -1)) / 2.0, (v(1, 1, 0) - v(1, -1, 0)) / 2.0,
                             (v(2, 0, 0) - v(0, 0, 0)) / 2.0);
    const double dxx = v(1, 0, 1) + v(1, 0, -1) - 2.0 * centre;
    const double dyy = v(1, 1, 0) + v(1, -1, 0) - 2.0 * centre;
    const double dss = v(2, 0, 0) + v(0, 0, 0) - 2.0 * centre;
    const double dxy = (v(1, 1, 1) - v(1, 1, -1) - v(1, -1, 1) + v(1, -1, -1)) / 4.0;
    const double dxs = (v(2, 0, 1) - v(2, 0, -1) - v(0, 0, 1) + v(0, 0, -1)) / 4.0;
    const double dys = (v(2, 1, 0) - v(2, -1, 0) - v(0, 1, 0) + v(0, -1, 0)) / 4.0;
    const cv::Matx33d hessian(dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss);
    cv::Vec3d solution;
    if (!cv::solve(hessian, -gradient, solution, cv::DECOMP_LU))
        return false;
    offset = solution;
    peak = centre + 0.5 * gradient.dot(solution);
    return true;
}

bool isMaximum(const std::array<const Layer*, 3>& stack, int r, int c, float value)
{
    for (const Layer* layer : stack)
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                if (layer == stack[1] && dr == 0 && dc == 0)
                    continue;
                if (layer->response.at<float>(r + dr, c + dc) >= value)
                    return false;
            }
    return true;
}

} // namespace

FastHessianDetector::FastHessianDetector(double hessianThreshold, int octaves, int layers, bool extended_,
                                         bool upright_)
    : hessian_threshold(hessianThreshold), octave_count(octaves), layer_count(layers), extended(extended_),
      upright(upright_)
{
}

void FastHessianDetector::detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints) const
{
    if (octave_count < 1 || layer_count < 1)
        return;
    const PixelSums sums(image);
    if (sums.rows() == 0)
        return;
    const float threshold = static_cast<float>(hessian_threshold);

    for (int octave = 0; octave < octave_count; ++octave) {
        const int step = 1 << octave;
        const int filterStep = 6 << octave;
        const int gridRows = (sums.rows() + step - 1) / step;
        const int gridCols = (sums.cols() + step - 1) / step;
        // The first octave also tests its 9 filter, against a 3 filter below
        // it, so that blobs smaller than the 15 filter's are found too.
        const int extra = octave == 0 ? 1 : 0;
        const int firstFilter = 3 * ((2 << octave) + 1) - extra * filterStep;
        const int middleLayers = layer_count + extra;
        // The octave's largest filter must fit for any maximum to be tested.
        if (firstFilter + (middleLayers + 1) * filterStep > std::min(sums.rows(), sums.cols()) || gridRows < 3 ||
            gridCols < 3)
            break;

        std::vector<Layer> layers(static_cast<std::size_t>(middleLayers + 2));
        for (int l = 0; l < middleLayers + 2; ++l) {
            Layer& layer = layers[static_cast<std::size_t>(l)];
            layer.filter = firstFilter + l * filterStep;
            layer.response = cv::Mat::zeros(gridRows, gridCols, CV_32F);
            computeLayer(sums, step, layer);
        }

        for (int l = 1; l <= middleLayers; ++l) {
            const std::array<const Layer*, 3> stack = {&layers[static_cast<std::size_t>(l - 1)],
                                                       &layers[static_cast<std::size_t>(l)],
                                                       &layers[static_cast<std::size_t>(l + 1)]};
            for (int r = 1; r < gridRows - 1; ++r) {
                const float* row = stack[1]->response.ptr<float>(r);
                for (int c = 1; c < gridCols - 1; ++c) {
                    const float value = row[c];
                    if (value <= threshold || !isMaximum(stack, r, c, value))
                        continue;
                    cv::Vec3d offset;
                    double peak = value;
                    if (!interpolate(stack, r, c, offset, peak) || std::fabs(offset[0]) >= 1.0 ||
                        std::fabs(offset[1]) >= 1.0 || std::fabs(offset[2]) >= 1.0)
                        continue;
                    const float x = static_cast<float>((c + offset[0]) * step);
                    const float y = static_cast<float>((r + offset[1]) * step);
                    const float size = static_cast<float>(boxBlobRatio * (stack[1]->filter + offset[2] * filterStep));
                    keyPoints.emplace_back(cv::Point2f(x, y), size, -1.0f, static_cast<float>(peak), octave, -1);
                }
            }
        }
    }
}
