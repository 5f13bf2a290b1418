/*
 * Finds blobs in an image at one scale. The image is made grey and mean-free, filtered with three
 * second-derivative kernels, and combined into a determinant response. Pixels that reach a
 * fraction of the largest response and are not exceeded by their neighbours become key points,
 * which detect then sorts and trims. Nothing is kept between calls apart from the public settings.
 */
#include "hessiandetector.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

// With these defaults the trace term is off, because only a trace_switch of exactly 0 adds it, and
// the window compares each pixel with a 5 x 5 block.
HessianDetectorParams::HessianDetectorParams()
    : threshold_fraction(0.01f), window(5.0f), sigma(2.0f), trace_switch(1.0f)
{
}

void retainBestKeyPoints(std::vector<cv::KeyPoint>& keyPoints, int count)
{
    // Stability keeps equal responses in the order they were found, so the cut below is
    // repeatable. A negative count sorts but drops nothing.
    std::stable_sort(keyPoints.begin(), keyPoints.end(),
                     [](const cv::KeyPoint& a, const cv::KeyPoint& b) { return a.response > b.response; });
    if (count >= 0 && keyPoints.size() > static_cast<std::size_t>(count))
        keyPoints.resize(static_cast<std::size_t>(count));
}

cv::Mat createLoGKernel(double sigma, int type)
{
    // An odd side gives the kernel a centre pixel: sigma 2 gives 12, made 13, with half = 6.
    int side = std::max(1, static_cast<int>(std::floor(6.0 * sigma)));
    if (side % 2 == 0)
        ++side;
    const int half = (side - 1) / 2;
    cv::Mat kernel(side, side, CV_32F);

    // The constants are formed in single precision, as the response units of
    // the detector's callers were tuned with them.
    const float twoPi = static_cast<float>(2.0 * M_PI);
    // The second derivative of a Gaussian is the numerator over sigma^4 times the Gaussian, whose
    // own factor is 1 / (2 pi sigma^2); together that is norm.
    const float twoSigma2 = static_cast<float>(2.0 * sigma * sigma);
    const float norm = static_cast<float>(twoPi * std::pow(sigma, 6.0));
    const float sigma2 = static_cast<float>(sigma * sigma);

    float numerator = 0.0f;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const float x = static_cast<float>(c - half);
            const float y = static_cast<float>(half - r);
            const float t = x * x + y * y;
            switch (type) {
            case 0:
                numerator = t - 2.0f * sigma2;
                break;
            case 1:
                numerator = x * x - sigma2;
                break;
            case 2:
                numerator = y * y - sigma2;
                break;
            // The mixed derivative of a Gaussian is x y / sigma^4 times it.
            case 3:
                numerator = x * y;
                break;
            default:
                std::cout << "Error creating LoG-Kernel: Wrong Type!";
                break;
            }
            kernel.at<float>(r, c) = std::exp(-t / twoSigma2) * numerator / norm;
        }
    }
    // Sampling and cutting off the Gaussian leaves a small non-zero sum. Spreading it evenly over
    // the entries makes flat areas respond with zero.
    kernel -= cv::Scalar(cv::sum(kernel)[0] / static_cast<double>(side * side));
    return kernel;
}

void findLocalMaxima(const HessianDetectorParams&, cv::Mat response, int window, float sigma, float threshold,
                     std::vector<cv::KeyPoint>& keyPoints)
{
    if (response.empty() || response.type() != CV_32F)
        return;
    // An even window acts like the next smaller odd one: 5 gives h = 2, 4 gives h = 1.
    const int h = std::max(0, (window - 1) / 2);
    const float size = static_cast<float>(static_cast<double>(sigma) * 9.0 / 1.2);
    for (int x = h; x < response.cols - h; ++x) {
        for (int y = h; y < response.rows - h; ++y) {
            const float m = response.at<float>(y, x);
            if (m < threshold)
                continue;
            bool maximum = true;
            // Both loop conditions test the flag, so the scan stops at the first larger neighbour.
            for (int dx = -h; dx <= h && maximum; ++dx)
                for (int dy = -h; dy <= h && maximum; ++dy)
                    maximum = response.at<float>(y + dy, x + dx) <= m;
            if (maximum)
                keyPoints.emplace_back(cv::Point2f(static_cast<float>(x), static_cast<float>(y)), size, -1.0f, m, 0,
                                       -1);
        }
    }
}

void HessianDetectorParams::detectKeyPoints(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints)
{
    if (image.empty())
        return;
    cv::Mat grey = image;
    if (image.channels() != 1)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::Mat pixels;
    grey.convertTo(pixels, CV_32F);
    // The kernels have zero mean, so removing the image's mean changes
    // nothing but the rounding: a flat image then gives exactly zero, not
    // a noise floor that a fraction of its maximum would turn into key points.
    pixels -= cv::mean(pixels);

    const double s = static_cast<double>(sigma);
    cv::Mat lxx, lyy, lxy;
    cv::filter2D(pixels, lxx, -1, createLoGKernel(s, 1), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    cv::filter2D(pixels, lyy, -1, createLoGKernel(s, 2), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    cv::filter2D(pixels, lxy, -1, createLoGKernel(s, 3), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);

    // Each second derivative shrinks with sigma squared, so their product needs sigma^4 to be
    // comparable across scales. The determinant is positive for bright and dark blobs alike and
    // negative at saddles.
    const float sigma4 = sigma * sigma * sigma * sigma;
    cv::Mat response = sigma4 * lxx.mul(lyy) - sigma4 * lxy.mul(lxy);
    if (trace_switch == 0.0f) {
        response += lxx;
        response += lyy;
    }

    double largest = 0.0;
    cv::minMaxLoc(response, nullptr, &largest);
    // A flat image has no blob: without this every pixel would pass a zero threshold.
    if (!(largest > 0.0))
        return;
    const float threshold = static_cast<float>(static_cast<double>(threshold_fraction) * largest);
    findLocalMaxima(*this, response, static_cast<int>(window), sigma, threshold, keyPoints);
}

void HessianDetectorParams::detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, int count)
{
    // The list is not cleared, so key points already in it are sorted and trimmed along with the
    // new ones.
    detectKeyPoints(image, keyPoints);
    retainBestKeyPoints(keyPoints, count);
}
