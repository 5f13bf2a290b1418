/*
 * Turns image keypoints into 64-value descriptors built from Haar-like box differences. An image
 * becomes an integral image, from which boxIntegral gets the sum of any rectangle with four
 * lookups. MSurfExtractor then visits its points: computeOrientation finds the dominant gradient
 * direction, and computeDescriptor samples a grid rotated to it and writes a unit-length vector
 * into the point. Both work on the point selected by current_, and orientation has to come first
 * unless the upright form is wanted. The appendMSurfDescriptors functions run the whole chain and
 * add the results to a flat float array in keypoint order.
 */
#include "msurf.h"

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDebug>
#include <QString>

#include <cmath>
#include <exception>
#include <iostream>

// Weights that shrink with distance from the keypoint. The first index is the absolute horizontal
// offset and the second the absolute vertical one, in steps of the rounded scale, so the four
// quadrants share one table.
const double orientationWeights[7][7] = {
    {0.02350694, 0.01849121, 0.01239503, 0.00708015, 0.00344628, 0.00142946, 0.00050525},
    {0.02169964, 0.01706954, 0.01144206, 0.00653581, 0.00318132, 0.00131956, 0.00046640},
    {0.01706954, 0.01342738, 0.00900064, 0.00514125, 0.00250251, 0.00103800, 0.00036689},
    {0.01144206, 0.00900064, 0.00603331, 0.00344628, 0.00167749, 0.00069579, 0.00024593},
    {0.00653581, 0.00514125, 0.00344628, 0.00196855, 0.00095819, 0.00039744, 0.00014048},
    {0.00318132, 0.00250251, 0.00167749, 0.00095819, 0.00046640, 0.00019346, 0.00006838},
    {0.00131956, 0.00103800, 0.00069579, 0.00039744, 0.00019346, 0.00008024, 0.00002836}};

namespace
{

constexpr float fullTurn = 6.28318f;

// Halves round upwards for negative values too: 2.5 gives 3 and -2.5 gives -2. A plain cast would
// truncate towards zero and make the sampling grid uneven around coordinate 0.
int nearest(float v)
{
    return static_cast<int>(std::floor(v + 0.5f));
}

// Grey values 0..1 of an 8-bit image with one or three channels.
cv::Mat greyUnitImage(const cv::Mat& image)
{
    cv::Mat grey = image;
    // grey starts out sharing the caller's pixels. Both conversions change the channel count, so
    // OpenCV gives grey a new buffer and the input image is not written to.
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat unit;
    grey.convertTo(unit, CV_32F, 1.0 / 255.0);
    return unit;
}

// T has to match the depth of the integral image, because at<T> reinterprets the stored bytes.
// Corners at index -1 or below lie before the first pixel and count as 0, which replaces a padding
// row and column.
template <typename T> double cornerSum(const cv::Mat& integral, int r1, int c1, int r2, int c2)
{
    const auto at = [&integral](int r, int c) {
        return r < 0 || c < 0 ? 0.0 : static_cast<double>(integral.at<T>(r, c));
    };
    return at(r1, c1) - at(r1, c2) - at(r2, c1) + at(r2, c2);
}

} // namespace

// Sums rows row to row + rows - 1 and the matching columns, clipped to the image. The corners are
// the last pixel before the box and the last one inside it: row 2 with 3 rows gives r1 = 1 and r2
// = 4, so rows 2 to 4 are summed. A box wholly outside makes both corners of an axis equal or
// negative and yields 0.
float boxIntegral(const cv::Mat& integral, int row, int col, int rows, int cols)
{
    if (integral.empty() || integral.channels() != 1)
        return 0.0f;
    const int height = integral.rows;
    const int width = integral.cols;
    const int r1 = std::min(row, height) - 1;
    const int c1 = std::min(col, width) - 1;
    const int r2 = std::min(row + rows, height) - 1;
    const int c2 = std::min(col + cols, width) - 1;
    double sum = 0.0;
    if (integral.depth() == CV_64F)
        sum = cornerSum<double>(integral, r1, c1, r2, c2);
    else if (integral.depth() == CV_32F)
        sum = cornerSum<float>(integral, r1, c1, r2, c2);
    // Pixel values are not negative, so a sum below zero can come only from rounding in the
    // subtraction and is cut to 0.
    return sum > 0.0 ? static_cast<float>(sum) : 0.0f;
}

float boxIntegral(IplImage* integral, int row, int col, int rows, int cols)
{
    if (!integral)
        return 0.0f;
    // cvarrToMat wraps the existing pixels in a header without copying them, so this stays cheap
    // for repeated calls.
    return boxIntegral(cv::cvarrToMat(integral), row, col, rows, cols);
}

// Maps a gradient to an angle from 0 up to a full turn, counted from the positive x axis towards
// positive y. The quadrant is chosen by sign because atan covers just half a turn: (-1, 1) gives
// 3.14159 - atan(1), about 2.356.
float pointAngle(float x, float y)
{
    if (x > 0.0f && y >= 0.0f)
        return std::atan(y / x);
    if (x < 0.0f && y >= 0.0f)
        return 3.14159f - std::atan(-y / x);
    if (x < 0.0f && y < 0.0f)
        return std::atan(y / x) + 3.14159f;
    if (x > 0.0f && y < 0.0f)
        return fullTurn - std::atan(-y / x);
    return 0.0f;
}

// The caller owns the returned image and must release it with cvReleaseImage. A null input gives
// null.
IplImage* greyFloatImage(IplImage* image)
{
    if (!image) {
        std::cout << "\nError: "
                  << "Unable to create grayscale image.  No image supplied" << std::endl;
        return nullptr;
    }
    const cv::Mat source = cv::cvarrToMat(image);
    cv::Mat grey = source;
    if (source.channels() != 1)
        cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
    IplImage* result = cvCreateImage(cvSize(source.cols, source.rows), IPL_DEPTH_32F, 1);
    cv::Mat target = cv::cvarrToMat(result);
    // target already has the right size and type, so convertTo writes straight into the buffer of
    // result instead of allocating another. The factor brings 8-bit values into 0..1.
    grey.convertTo(target, CV_32F, 1.0 / 255.0, 0.0);
    return result;
}

// Each entry is the sum of the pixels above and to the left, its own row and column included; a 2
// x 2 image of ones gives 1 2 / 2 4. The caller releases the result.
IplImage* integralImage(IplImage* image)
{
    IplImage* grey = greyFloatImage(image);
    if (!grey)
        return nullptr;
    const cv::Mat source = cv::cvarrToMat(grey);
    IplImage* result = cvCreateImage(cvSize(source.cols, source.rows), IPL_DEPTH_32F, 1);
    cv::Mat sum = cv::cvarrToMat(result);
    for (int r = 0; r < source.rows; ++r) {
        float running = 0.0f;
        for (int c = 0; c < source.cols; ++c) {
            running += source.at<float>(r, c);
            // running covers this row up to column c, and the entry above already holds the rows
            // before it. Row 0 has nothing above to add.
            sum.at<float>(r, c) = r == 0 ? running : running + sum.at<float>(r - 1, c);
        }
    }
    cvReleaseImage(&grey);
    return result;
}

// Accumulates in double, which keeps small box differences accurate where sums over a large image
// would exhaust float precision. The result has the size of the image, as boxIntegral expects.
cv::Mat preciseIntegralImage(const cv::Mat& image)
{
    if (image.empty())
        return cv::Mat();
    const cv::Mat unit = greyUnitImage(image);
    cv::Mat padded;
    cv::integral(unit, padded, CV_64F);
    // cv::integral has a leading row and column of zeros; ours starts at the first pixel.
    return padded(cv::Rect(1, 1, unit.cols, unit.rows)).clone();
}

MSurfExtractor::MSurfExtractor(const cv::Mat& integral, std::vector<SurfPoint>& points)
    : integral_(integral), points_(points)
{
}

// Selects the point for separate calls to computeOrientation or computeDescriptor. The index is
// not checked here; those two return without effect when it is out of range. computeDescriptors
// overwrites it.
void MSurfExtractor::setCurrentPoint(int index)
{
    current_ = index;
}

// Right half minus left half of a size x size window, positive where brightness grows with x. For
// size 8 the columns col to col + 3 are compared with col - 4 to col - 1.
float MSurfExtractor::haarX(int row, int col, int size) const
{
    const int h = size / 2;
    return boxIntegral(integral_, row - h, col, size, h) - boxIntegral(integral_, row - h, col - h, size, h);
}

// Lower half minus upper half, positive where brightness grows with the row number.
float MSurfExtractor::haarY(int row, int col, int size) const
{
    const int h = size / 2;
    return boxIntegral(integral_, row, col - h, h, size) - boxIntegral(integral_, row - h, col - h, h, size);
}

void MSurfExtractor::computeDescriptors(bool upright)
{
    for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
        current_ = i;
        // computeDescriptor reads the orientation stored by this call, so the order matters. In
        // upright mode the point's orientation is neither read nor changed.
        if (!upright)
            computeOrientation();
        computeDescriptor(upright);
    }
}

void MSurfExtractor::computeOrientation()
{
    if (current_ < 0 || current_ >= static_cast<int>(points_.size()))
        return;
    SurfPoint& point = points_[static_cast<std::size_t>(current_)];
    const int s = nearest(point.scale);
    const int r = nearest(point.y);
    const int c = nearest(point.x);

    // Exactly 109 integer offsets satisfy i * i + j * j < 36. Widening the radius below requires
    // larger arrays, and offsets beyond 6 would also leave the weight table.
    float resX[109];
    float resY[109];
    float angles[109];
    int count = 0;
    for (int i = -6; i <= 6; ++i) {
        for (int j = -6; j <= 6; ++j) {
            if (i * i + j * j >= 36)
                continue;
            const float w = static_cast<float>(orientationWeights[std::abs(i)][std::abs(j)]);
            resX[count] = w * haarX(r + j * s, c + i * s, 4 * s);
            resY[count] = w * haarY(r + j * s, c + i * s, 4 * s);
            angles[count] = pointAngle(resX[count], resY[count]);
            ++count;
        }
    }

    float best = 0.0f;
    float orientation = 0.0f;
    // A window of a sixth of a turn slides round the circle in steps of 0.15, and the responses
    // inside it are added as vectors. The longest sum gives the orientation; the first wins a tie,
    // and without any response it stays 0.
    for (float a1 = 0.0f; a1 < fullTurn; a1 += 0.15f) {
        float a2 = a1 + 1.0471967f;
        // The window wraps past the full turn. With a1 = 6.0 the end 7.047 becomes about 0.764, so
        // a2 < a1 and the test below accepts angles above 6.0 or below 0.764.
        if (a2 > fullTurn)
            a2 = a1 - 5.2359834f;
        float sumX = 0.0f;
        float sumY = 0.0f;
        for (int k = 0; k < count; ++k) {
            const float angle = angles[k];
            const bool inside = a1 < a2 ? (a1 < angle && angle < a2)
                                        : ((0.0f < angle && angle < a2) || (a1 < angle && angle < fullTurn));
            if (inside) {
                sumX += resX[k];
                sumY += resY[k];
            }
        }
        const float strength = sumX * sumX + sumY * sumY;
        if (strength > best) {
            best = strength;
            orientation = pointAngle(sumX, sumY);
        }
    }
    point.orientation = orientation;
}

// Builds 4 x 4 cells of four values each. Cell centres are at -8, -3, 2 and 7 scale steps and each
// cell takes 9 x 9 samples, so neighbours share 4 rows or columns and the samples span -12 to 11.
void MSurfExtractor::computeDescriptor(bool upright)
{
    if (current_ < 0 || current_ >= static_cast<int>(points_.size()))
        return;
    SurfPoint& point = points_[static_cast<std::size_t>(current_)];
    const float s = point.scale;
    const float x = static_cast<float>(nearest(point.x));
    const float y = static_cast<float>(nearest(point.y));
    const float co = upright ? 1.0f : std::cos(point.orientation);
    const float si = upright ? 0.0f : std::sin(point.orientation);
    const int haarSize = 2 * nearest(s);
    const float sigma1 = 2.5f * s;
    const float twoSigma1Sq = 2.0f * sigma1 * sigma1;
    const float gaussNorm = 6.28318f * sigma1 * sigma1;

    float length = 0.0f;
    int value = 0;
    int u = 0;
    for (int i = -8; i <= 7; i += 5, ++u) {
        int v = 0;
        for (int j = -8; j <= 7; j += 5, ++v) {
            const float cx = static_cast<float>(i + 1);
            const float cy = static_cast<float>(j + 1);
            const int xs = nearest(x + cx * s * co - cy * s * si);
            const int ys = nearest(y + cy * s * co + cx * s * si);
            float sa = 0.0f, sb = 0.0f, ta = 0.0f, tb = 0.0f;
            for (int k = i - 4; k <= i + 4; ++k) {
                for (int l = j - 4; l <= j + 4; ++l) {
                    const float fk = static_cast<float>(k);
                    const float fl = static_cast<float>(l);
                    // Rotates the grid offset (k, l) by the orientation before rounding to a
                    // pixel, so the sampled pattern turns with the image content.
                    const int sx = nearest(x + fk * s * co - fl * s * si);
                    const int sy = nearest(y + fl * s * co + fk * s * si);
                    const float dx = static_cast<float>(xs - sx);
                    const float dy = static_cast<float>(ys - sy);
                    const float g1 = std::exp(-(dx * dx + dy * dy) / twoSigma1Sq) / gaussNorm;
                    const float rx = haarX(sy, sx, haarSize);
                    const float ry = haarY(sy, sx, haarSize);
                    // Projects the response onto the rotated axes: a lies along the turned y axis
                    // and b along the turned x axis. At orientation 0 they are simply ry and rx.
                    const float a = g1 * (co * ry - si * rx);
                    const float b = g1 * (co * rx + si * ry);
                    sa += a;
                    sb += b;
                    ta += std::fabs(a);
                    tb += std::fabs(b);
                }
            }
            const float cu = static_cast<float>(u) + 0.5f;
            const float cv = static_cast<float>(v) + 0.5f;
            // Weights the cell by its distance from the grid centre at 2, with a sigma of 1.5.
            // Before the constant factor, an inner cell gets exp(-0.5 / 4.5), about 0.89, and a
            // corner cell exp(-1), about 0.37.
            const float g2 = std::exp(-((cu - 2.0f) * (cu - 2.0f) + (cv - 2.0f) * (cv - 2.0f)) / 4.5f) * 0.07073559f;
            point.descriptor[static_cast<std::size_t>(value++)] = sa * g2;
            point.descriptor[static_cast<std::size_t>(value++)] = sb * g2;
            point.descriptor[static_cast<std::size_t>(value++)] = ta * g2;
            point.descriptor[static_cast<std::size_t>(value++)] = tb * g2;
            // Adds the squares of the four values just stored, so dividing by the root of the
            // total gives the vector unit length.
            length += (sa * sa + sb * sb + ta * ta + tb * tb) * g2 * g2;
        }
    }
    // A flat patch has no direction to describe: it keeps a zero vector,
    // which the kd-tree handles, instead of NaNs from a zero length.
    if (!(length > 0.0f)) {
        // The negated comparison also catches NaN. A scale of 0 leads here, since the Gaussian
        // exponent becomes 0 / 0.
        point.descriptor.fill(0.0f);
        return;
    }
    const float norm = std::sqrt(length);
    for (float& d : point.descriptor)
        d /= norm;
}

// Adds 64 floats per keypoint after the existing content, so keypoint k starts at the old size +
// 64 * k. On false, descriptors is unchanged.
bool appendMSurfDescriptors(const cv::Mat& image, const std::vector<cv::KeyPoint>& keyPoints,
                            std::vector<float>& descriptors)
{
    if (image.empty() || image.depth() != CV_8U)
        return false;
    const cv::Mat integral = preciseIntegralImage(image);
    std::vector<SurfPoint> points(keyPoints.size());
    for (std::size_t k = 0; k < keyPoints.size(); ++k) {
        points[k].x = keyPoints[k].pt.x;
        points[k].y = keyPoints[k].pt.y;
        // A keypoint size of 9 pixels corresponds to scale 1.2, SURF's smallest filter; size 15
        // gives 2.0.
        points[k].scale = static_cast<float>(static_cast<double>(keyPoints[k].size) * 1.2 / 9.0);
    }
    MSurfExtractor extractor(integral, points);
    extractor.computeDescriptors(false);
    descriptors.reserve(descriptors.size() + 64 * points.size());
    for (const SurfPoint& point : points)
        descriptors.insert(descriptors.end(), point.descriptor.begin(), point.descriptor.end());
    return true;
}

bool appendMSurfDescriptors(const std::string& path, const std::vector<cv::KeyPoint>& keyPoints,
                            std::vector<float>& descriptors)
{
    cv::Mat image;
    try {
        // Ignoring the orientation tag keeps the pixels as stored, so keypoint coordinates must
        // refer to that unrotated layout. A failed read leaves image empty, whether imread throws
        // or not, and the check below handles both cases.
        image = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const std::exception& error) {
        qDebug().noquote() << " cannot decode image " << QString::fromStdString(path) << " : " << error.what();
    }
    if (image.empty()) {
        std::cout << "\nError: "
                  << "Unable to create grayscale image.  No image supplied" << std::endl;
        qDebug().noquote() << " cannot read image " << QString::fromStdString(path) << " : no descriptors for it ";
        return false;
    }
    return appendMSurfDescriptors(image, keyPoints, descriptors);
}
