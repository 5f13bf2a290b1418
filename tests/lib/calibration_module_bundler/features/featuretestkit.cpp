/*
 * Makes synthetic grey images, warps them on paper through a homography, and scores how well key
 * points survive such a warp. A caller draws an image, takes the homography and canvas size from
 * warpHomography, detects key points in both images, and passes both lists with the same
 * homography to repeatability. The functions share no state, and the seed alone drives the
 * randomness, so a test repeats exactly.
 */
#include "featuretestkit.h"

#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace featuretest
{

cv::Mat gaussianBlob(cv::Size size, cv::Point2d centre, double sigma, double background, double amplitude)
{
    cv::Mat image(size, CV_8U);
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c) {
            const double dx = c - centre.x, dy = r - centre.y;
            const double v = background + amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
            // The cast rounds and clamps to 0..255, so a background of 200 with amplitude 100
            // gives a flat white top.
            image.at<unsigned char>(r, c) = cv::saturate_cast<unsigned char>(v);
        }
    return image;
}

cv::Mat texture(cv::Size size, double blur, std::uint64_t seed)
{
    hv::SeededRandom random(seed);
    cv::RNG rng(random.next());
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 255.0);
    cv::GaussianBlur(noise, noise, cv::Size(), blur);
    // Blurring averages the noise towards mid grey; stretching afterwards restores the full 0..255
    // contrast.
    cv::normalize(noise, noise, 0.0, 255.0, cv::NORM_MINMAX);
    cv::Mat out;
    noise.convertTo(out, CV_8U);
    return out;
}

int nearestKey(const std::vector<cv::KeyPoint>& keys, cv::Point2f where)
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const double d = cv::norm(keys[k].pt - where);
        // Strictly smaller, so the first of equally near points wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(k);
        }
    }
    return best;
}

cv::Matx33d warpHomography(cv::Size size, double degrees, double scale, double perspective, cv::Size& warpedSize)
{
    const cv::Point2f centre(size.width / 2.0f, size.height / 2.0f);
    const cv::Mat affine = cv::getRotationMatrix2D(centre, degrees, scale);
    cv::Matx33d H = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            H(r, c) = affine.at<double>(r, c);
    // The divisor becomes 1 + perspective * x / width, running from 1 at the left edge to 1 +
    // perspective at the right.
    H(2, 0) = perspective / size.width;
    // Shift so that the whole warped image lies in positive coordinates.
    std::vector<cv::Point2f> corners = {
        {0, 0}, {float(size.width), 0}, {0, float(size.height)}, {float(size.width), float(size.height)}};
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(corners, mapped, cv::Mat(H));
    const cv::Rect box = cv::boundingRect(mapped);
    const cv::Matx33d shift(1, 0, -box.x, 0, 1, -box.y, 0, 0, 1);
    warpedSize = box.size();
    return shift * H;
}

double repeatability(const std::vector<cv::KeyPoint>& first, const std::vector<cv::KeyPoint>& second,
                     const cv::Matx33d& H, cv::Size firstSize, cv::Size secondSize, double tolerance, double sizeFactor,
                     int& mapped)
{
    mapped = 0;
    int repeated = 0;
    // Square root of the area change: doubling both axes gives determinant 4 and scale 2. The
    // perspective row is left out.
    const double localScale = std::sqrt(std::fabs(cv::determinant(cv::Matx22d(H(0, 0), H(0, 1), H(1, 0), H(1, 1)))));
    for (const cv::KeyPoint& key : first) {
        const cv::Vec3d p = H * cv::Vec3d(key.pt.x, key.pt.y, 1.0);
        const cv::Point2f q(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
        // A detector needs its whole filter inside the image: keep clear of both borders.
        const float margin = 10.0f + static_cast<float>(std::max(1.0, localScale)) * key.size;
        if (key.pt.x < margin || key.pt.y < margin || key.pt.x > firstSize.width - margin ||
            key.pt.y > firstSize.height - margin || q.x < margin || q.y < margin || q.x > secondSize.width - margin ||
            q.y > secondSize.height - margin)
            continue;
        ++mapped;
        const double expectedSize = key.size * localScale;
        // The reach grows only for mapped sizes above 15: size 30 gives 30 * 1.2 / 9 / 2 = 2,
        // twice the tolerance.
        const double reach = tolerance * std::max(1.0, expectedSize * 1.2 / 9.0 / 2.0);
        for (const cv::KeyPoint& other : second) {
            if (cv::norm(other.pt - q) > reach)
                continue;
            if (sizeFactor > 0.0 && (other.size > expectedSize * sizeFactor || other.size * sizeFactor < expectedSize))
                continue;
            ++repeated;
            // Counts a key point once, though several may share one partner in the second list.
            break;
        }
    }
    return mapped > 0 ? static_cast<double>(repeated) / mapped : 0.0;
}

} // namespace featuretest
