// The compressor step of the alignment: the signal order around its pass and
// the mean scale factor.
#include "common_libs/utility-2d/imagecompressor.h"
#include "testkit/waitlimit.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <mutex>
#include <string>
#include <vector>

namespace
{

// Runs one pass and returns the signals in the order they came.
std::vector<std::string> runPass(hv::ImageCompressor& compressor)
{
    // The direct slots run on the thread that emits the signal, not on the test's thread, so the
    // list is guarded.
    std::mutex lock;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> hold(lock);
        order.emplace_back(what);
    };
    // Direct connections are needed: the compressor object belongs to the calling thread, which
    // runs no event loop here, so queued slots would not have run before the order is returned.
    QObject::connect(
        &compressor, &QThread::started, &compressor, [&] { note("started"); }, Qt::DirectConnection);
    QObject::connect(
        &compressor, &hv::ImageCompressor::completed, &compressor, [&] { note("completed"); }, Qt::DirectConnection);
    compressor.start();
    // The wait is bounded, so a pass that hangs fails the expectation instead of blocking here for
    // good.
    EXPECT_TRUE(compressor.wait(morvex::testkit::waitLimit(30000)));
    // The slots capture lock and order by reference. They must go before these locals do, since a
    // later pass on the same compressor would otherwise call them again.
    QObject::disconnect(&compressor, nullptr, &compressor, nullptr);
    return order;
}

std::string writeImage(const QTemporaryDir& dir, const char* name, int w, int h)
{
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    // cv::Mat takes rows before columns, hence h before w.
    EXPECT_TRUE(cv::imwrite(path, cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 80, 120))));
    return path;
}

TEST(ImageCompressor, AnEmptyListStillStartsAndCompletes)
{
    hv::ImageCompressor compressor;
    EXPECT_EQ(runPass(compressor), (std::vector<std::string>{"started", "completed"}));
    EXPECT_TRUE(compressor.processedImages().empty());
}

TEST(ImageCompressor, TheFactorIsTheMeanOnlyWhenEveryImageIsBig)
{
    QTemporaryDir dir;
    const std::string a = writeImage(dir, "a.png", 4000, 3000);
    const std::string b = writeImage(dir, "b.png", 2000, 1500);
    const std::string c = writeImage(dir, "c.png", 800, 600);
    const std::string d = writeImage(dir, "d.png", 1000, 800);
    const std::string missing = dir.filePath(QStringLiteral("missing.jpg")).toStdString();
    struct Case {
        std::vector<std::string> inputs;
        double factor;
    };
    // The expected factors fit 1000 over the longer side: 4000 gives 0.25 and 2000 gives 0.5.
    const Case cases[] = {
        {{a, b}, 0.375},    // (0.25 + 0.5) / 2
        {{a, c}, 1.0},      // one small image keeps the factor at 1
        {{d}, 1.0},         // 1000 pixels is not more than 1000
        {{a, missing}, 1.0} // an unreadable image counts as small
    };
    // One compressor serves all cases, so the 0.375 of the first must not survive into the second,
    // which expects 1.
    hv::ImageCompressor compressor;
    compressor.setFilePrefix("pear");
    compressor.setRootFolder(dir.path().toStdString());
    compressor.setSubFolder("images");
    for (const Case& c : cases) {
        compressor.setInputImages(c.inputs);
        EXPECT_EQ(runPass(compressor), (std::vector<std::string>{"started", "completed"}));
        EXPECT_DOUBLE_EQ(compressor.scaleFactor(), c.factor);
        // The list comes back unchanged and in order, with the unreadable path still in it.
        EXPECT_EQ(compressor.processedImages(), c.inputs);
    }
    // The four files are the images written above; the missing one must not have been created.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4) << "a pass writes no file";
}

} // namespace
