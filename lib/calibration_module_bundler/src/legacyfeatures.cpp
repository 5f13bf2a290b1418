/*
 * Holds the helpers behind the older detection and matching passes: image reading, detector
 * settings, MSER detection, a picture of the matches and the text files handed to later steps. The
 * three writers build their whole text in memory and pass it to commitText, which puts it in place
 * in one go. Paths come from workingFilePath, whose empty result for an unusable name makes
 * commitText fail, so a bad name surfaces as false from the writer. Decoding and MSER errors are
 * turned into empty results, which callers test for.
 */
#include "legacyfeatures.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDebug>
#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <locale>
#include <sstream>

// Accepts a bare file name only: "a/b.txt", "..", or a name with a NUL byte yields an empty path,
// so the result stays directly inside the folder.
QString workingFilePath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos)
        return QString();
    return QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name));
}

// The folder is cut off before the dot is searched, so a dot in a folder name does no harm.
// "shots/img.01.jpg" gives "img.01", and ".hidden" stays whole because its only dot is at position
// 0.
std::string imageStem(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

namespace
{

bool commitText(const QString& path, const std::string& text)
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure midway
    // leaves an earlier file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

// Splits each of the 64 signed values into two non-negative levels, the positive part at the even
// index and the negative part at the odd one. 0.1 becomes 51 and 0, -0.3 becomes 0 and 154, and
// 0.5 would be 256 and is clamped to 255. values must point to at least 64 finite floats.
std::array<int, 128> quantiseDescriptor(const float* values)
{
    std::array<int, 128> out{};
    for (std::size_t k = 0; k < 64; ++k) {
        const float v = values[k];
        const auto level = [](float part) {
            return static_cast<int>(std::clamp(std::lround(512.0f * part), 0L, 255L));
        };
        out[2 * k] = level(std::max(v, 0.0f));
        out[2 * k + 1] = level(std::max(-v, 0.0f));
    }
    return out;
}

bool writeKeyFile(const QString& path, const std::vector<cv::KeyPoint>& keyPoints,
                  const std::vector<float>& descriptors)
{
    // Guarantees that the 64 floats read per key below exist: 3 keys need exactly 192.
    if (descriptors.size() != 64 * keyPoints.size())
        return false;
    // lround has no defined result for NaN or infinity, so such descriptors are refused before
    // anything is written.
    if (!std::all_of(descriptors.begin(), descriptors.end(), [](float v) { return std::isfinite(v); }))
        return false;

    std::ostringstream text;
    // The classic locale keeps the decimal point and prevents digit grouping, whatever global
    // locale the application has set.
    text.imbue(std::locale::classic());
    text << keyPoints.size() << " 128\n";
    for (std::size_t k = 0; k < keyPoints.size(); ++k) {
        const cv::KeyPoint& key = keyPoints[k];
        // The row (y) comes before the column (x), the reverse of cv::Point order.
        text << key.pt.y << ' ' << key.pt.x << ' ' << key.size << ' ' << key.angle << '\n';
        const std::array<int, 128> levels = quantiseDescriptor(descriptors.data() + 64 * k);
        for (std::size_t v = 0; v < levels.size(); ++v) {
            if (v % 20 == 0)
                text << ' ';
            text << levels[v] << ' ';
            // 128 values make six rows of 20 and one of 8; the second condition ends that short
            // row.
            if (v % 20 == 19 || v + 1 == levels.size())
                text << '\n';
        }
    }
    return commitText(path, text.str());
}

// Writes a block for each pair j < i, even one without matches, which gets a count of 0.
// pairMatches must be in the order matchEveryPair produces.
bool writeMatchTable(const QString& path, const std::vector<std::vector<int>>& pairMatches, int imageCount)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (int i = 1; i < imageCount; ++i) {
        for (int j = 0; j < i; ++j) {
            const std::size_t pair =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + static_cast<std::size_t>(j);
            // A shared empty list lets the reference bind without copying either vector.
            static const std::vector<int> none;
            const std::vector<int>& list = pair < pairMatches.size() ? pairMatches[pair] : none;
            // Two ints make one match, so a stray last value is dropped: 5 ints give 2 matches.
            const std::size_t count = list.size() / 2;
            text << j << ' ' << i << '\n' << count << '\n';
            for (std::size_t m = 0; m < count; ++m)
                text << list[2 * m] << ' ' << list[2 * m + 1] << '\n';
        }
    }
    return commitText(path, text.str());
}

bool writeOptionFile(const std::string& projectName, const std::string& workingDirectory)
{
    // Each option takes one line, so a line break inside a value would split it into a bogus extra
    // option.
    const auto unusable = [](const std::string& value) {
        return value.empty() || value.find_first_of("\r\n") != std::string::npos;
    };
    if (unusable(projectName) || unusable(workingDirectory))
        return false;
    std::string text;
    text += "--match_table matches.init.txt\n";
    text += "--output " + projectName + ".hvbcalib\n";
    text += "--output_all " + projectName + "_\n";
    text += "--output_dir " + workingDirectory + "\n";
    text += "--variable_focal_length\n";
    text += "--use_focal_estimate\n";
    text += "--constrain_focal\n";
    text += "--constrain_focal_weight 0.0001\n";
    text += "--estimate_distortion\n";
    text += "--run_bundle\n";
    return commitText(workingFilePath(workingDirectory, "options.txt"), text);
}

// Sigma grows with the square root of the pixel count, rounded up: 2000 x 3000 gives 2 * sqrt(6) =
// 4.9, hence 5. Both sides must exceed 1000, so 1000 x 3000 keeps 2. The sides become floats
// before multiplying, which avoids int overflow.
float legacyDetectorSigma(int rows, int cols)
{
    float sigma = 2.0f;
    if (rows > 1000 && cols > 1000)
        sigma = std::ceil(sigma * std::sqrt(static_cast<float>(rows) * static_cast<float>(cols) / 1.0e6f));
    return sigma;
}

std::vector<cv::KeyPoint> detectMserKeyPoints(const cv::Mat& grey)
{
    std::vector<cv::KeyPoint> keyPoints;
    if (grey.empty())
        return keyPoints;
    try {
        cv::Ptr<cv::MSER> mser = cv::MSER::create(5, 60, 14400, 0.25, 0.2, 200, 1.01, 0.003, 5);
        mser->detect(grey, keyPoints);
    } catch (const std::exception& error) {
        qDebug() << " MSER detection failed : " << error.what();
        // Drops whatever was collected before the exception, so a failure looks the same as an
        // image without regions.
        keyPoints.clear();
    }
    return keyPoints;
}

// Stacks the first image above the second and joins matched keys by lines. matches is a flat list
// of index pairs, first image then second; pairs with an index out of range are skipped.
cv::Mat composeCorrespondence(const cv::Mat& first, const cv::Mat& second, const std::vector<cv::KeyPoint>& firstKeys,
                              const std::vector<cv::KeyPoint>& secondKeys, const std::vector<int>& matches)
{
    if (first.empty() || second.empty())
        return cv::Mat();
    const auto colour = [](const cv::Mat& image) {
        cv::Mat out;
        // An 8-bit grey image must become three-channel to fit the type of the canvas it is copied
        // into.
        if (image.channels() == 1)
            cv::cvtColor(image, out, cv::COLOR_GRAY2BGR);
        else
            out = image;
        return out;
    };
    const cv::Mat top = colour(first);
    const cv::Mat bottom = colour(second);
    cv::Mat canvas = cv::Mat::zeros(top.rows + bottom.rows, top.cols, CV_8UC3);
    top.copyTo(canvas(cv::Rect(0, 0, top.cols, top.rows)));
    // The canvas is as wide as the first image: a wider second image is cropped on the right, a
    // narrower one leaves black beside it.
    const int width = std::min(top.cols, bottom.cols);
    bottom(cv::Rect(0, 0, width, bottom.rows)).copyTo(canvas(cv::Rect(0, top.rows, width, bottom.rows)));

    for (std::size_t m = 0; m + 1 < matches.size(); m += 2) {
        const int a = matches[m];
        const int b = matches[m + 1];
        if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= firstKeys.size() ||
            static_cast<std::size_t>(b) >= secondKeys.size())
            continue;
        const cv::Point from(static_cast<int>(firstKeys[static_cast<std::size_t>(a)].pt.x),
                             static_cast<int>(firstKeys[static_cast<std::size_t>(a)].pt.y));
        // Keys of the second image move down by the height of the first: with 480 rows on top, y =
        // 20 is drawn at 500.
        const cv::Point to(static_cast<int>(secondKeys[static_cast<std::size_t>(b)].pt.x),
                           static_cast<int>(secondKeys[static_cast<std::size_t>(b)].pt.y) + top.rows);
        cv::line(canvas, from, to, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
        cv::circle(canvas, from, 2, cv::Scalar(0, 0, 255), 2);
        cv::circle(canvas, to, 2, cv::Scalar(0, 0, 255), 2);
    }
    return canvas;
}

cv::Mat readGreyPhoto(const std::string& path)
{
    try {
        // Ignoring the orientation tag keeps the stored pixel grid, so key positions refer to the
        // rows and columns as saved. imread returns an empty image for an unreadable file, and the
        // handler below gives exceptions the same outcome.
        return cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const std::exception& error) {
        qDebug().noquote() << " cannot decode image " << QString::fromStdString(path) << " : " << error.what();
        return cv::Mat();
    }
}
