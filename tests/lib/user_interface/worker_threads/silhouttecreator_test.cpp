#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/silhoutte/silhoutteqt.h"
#include "common_libs/silhoutte/watershedsegmentation.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"
#include "user_interface/worker_threads/silhouttecreatorthread.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// One photograph of the textured sphere from a ring camera, with its truth.
class SpherePhoto : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        calibration = std::make_unique<Calibration_Info>(silhouettes, flags);
        ASSERT_TRUE(scene.load(*calibration));
        photo = sphere.render(*calibration, 0);
        path = dir.filePath("ring0.png").toStdString();
        ASSERT_TRUE(cv::imwrite(path, photo));
        truth = sphere.truthMask(*calibration, 0, 1.f);
        box = cv::boundingRect(truth);
        creator.setSilhoutteQt(&worker);
        QObject::connect(&creator, &SilhoutteCreatorThread::started, [this] { events.push_back("started"); });
        QObject::connect(&creator, &SilhoutteCreatorThread::completed, [this] { events.push_back("completed"); });
    }

    // Runs the thread to its end; its signals reach the lambdas directly.
    void runCreator()
    {
        events.clear();
        creator.start();
        ASSERT_TRUE(creator.wait(morvex::testkit::waitLimit(60000)));
        QCoreApplication::processEvents();
    }

    // A closed polygon approximating an ellipse.
    static std::vector<cv::Point2f> ellipse(cv::Point2f centre, float rx, float ry)
    {
        std::vector<cv::Point2f> out;
        for (int k = 0; k < 48; ++k) {
            const float a = static_cast<float>(k) * 3.14159265f / 24.f;
            out.emplace_back(centre.x + rx * std::cos(a), centre.y + ry * std::sin(a));
        }
        return out;
    }

    QTemporaryDir dir;
    std::vector<hv::Silhoutte> silhouettes{8};
    std::vector<unsigned char> flags = std::vector<unsigned char>(8, 0);
    std::unique_ptr<Calibration_Info> calibration;
    morvex::testkit::RingScene scene{8, 200, 0.5};
    morvex::testkit::TexturedSphere sphere{Eigen::Vector3d::Zero(), 0.5};
    cv::Mat photo;
    cv::Mat truth;
    cv::Rect box;
    std::string path;
    SilhoutteQt worker;
    SilhoutteCreatorThread creator;
    std::vector<std::string> events;
};

TEST_F(SpherePhoto, GrabCutFromTheObjectsRectangle)
{
    creator.mode = 1;
    creator.setImagePath(path);
    creator.setBoundingBox(cv::Rect(box.x - 10, box.y - 10, box.width + 20, box.height + 20));
    runCreator();
    EXPECT_EQ(events, (std::vector<std::string>{"started", "completed"}));
    const hv::Silhoutte s = creator.silhoutte();
    ASSERT_TRUE(s.is_valid());
    EXPECT_GE(intersectionOverUnion(silhouetteMask(s, 640, 480), truth), 0.9);
}

// Restricted to the current mask, at scales 1 and 0.5: the current mask is the
// truth grown by 24 image pixels. A foreground mark on that mask but off the
// object is drawn (its pixel ends as object); one off the mask is ignored (its
// pixel ends as background). The off-mask mark is placed where the stored
// mark multiplied by the scale once more would fall on the object, so a test
// that scales the stored marks again keeps it at 0.5 and drops the other.
TEST_F(SpherePhoto, GrabCutRestrictedToTheMaskKeepsTheSameMarksAtEveryScale)
{
    const auto disc = [](int radius) {
        return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
    };
    const auto scaled = [&](float scale) {
        cv::Mat m;
        cv::resize(truth, m, cv::Size(static_cast<int>(640 * scale), static_cast<int>(480 * scale)), 0, 0,
                   cv::INTER_NEAREST);
        return m;
    };
    const auto currentMask = [&](float scale) {
        cv::Mat m = scaled(scale);
        cv::dilate(m, m, disc(static_cast<int>(24 * scale)));
        return m;
    };
    // Candidates in the image at 0.5: inside the mask and 4 pixels clear of
    // its edge and of the object; or 16 pixels off the mask (past the ring of
    // background marks) with half the position on the object.
    const cv::Mat half = currentMask(0.5f);
    const cv::Mat halfTruth = scaled(0.5f);
    cv::Mat innerMask, nearObject, nearMask;
    cv::erode(half, innerMask, disc(4));
    cv::dilate(halfTruth, nearObject, disc(4));
    cv::dilate(half, nearMask, disc(16));
    cv::Point onMask(-1, -1), offMask(-1, -1);
    for (int y = 0; y < half.rows; ++y)
        for (int x = 0; x < half.cols; ++x) {
            if (onMask.x < 0 && innerMask.at<unsigned char>(y, x) && !nearObject.at<unsigned char>(y, x))
                onMask = cv::Point(x, y);
            if (offMask.x < 0 && !nearMask.at<unsigned char>(y, x) && halfTruth.at<unsigned char>(y / 2, x / 2))
                offMask = cv::Point(x, y);
        }
    ASSERT_GE(onMask.x, 0);
    ASSERT_GE(offMask.x, 0);
    // Image pixels whose scaled, truncated positions at 0.5 are the pixels
    // found; at scale 1 they lie on and off the mask the same way.
    const cv::Point2f markOn(2.f * onMask.x + 1.f, 2.f * onMask.y + 1.f);
    const cv::Point2f markOff(2.f * offMask.x + 1.f, 2.f * offMask.y + 1.f);

    for (float scale : {1.f, 0.5f}) {
        SCOPED_TRACE(scale);
        hv::Silhoutte s;
        s.set_scale(scale);
        cv::Mat m = currentMask(scale);
        ASSERT_TRUE(s.set_mask_from_grey_image(m, path, 255, 0));
        ASSERT_TRUE(s.is_inside(markOn));
        ASSERT_FALSE(s.is_inside(markOff));
        s.set_image_path(path);
        s.set_bounding_box(cv::Rect(box.x - 10, box.y - 10, box.width + 20, box.height + 20));
        s.set_markers({markOn, markOff}, {});
        ASSERT_TRUE(s.build_silhoutte_from_grab_cut(true));
        EXPECT_TRUE(s.is_inside(markOn)) << "the mark on the mask is drawn";
        EXPECT_FALSE(s.is_inside(markOff)) << "the mark off the mask is ignored";
        EXPECT_GE(intersectionOverUnion(silhouetteMask(s, m.cols, m.rows), scaled(scale)), 0.85);
    }
}

TEST_F(SpherePhoto, GrabCutRectangleIsPulledInOrRefused)
{
    // A computed mask replaces the rectangle by its own box, so the pulled-in
    // rectangle shows where the computation is refused.
    struct Case {
        cv::Rect given;
        cv::Rect stored; // when refused
        bool computed;
    };
    const Case cases[] = {
        {cv::Rect(-10, -10, 700, 600), cv::Rect(), true},
        {cv::Rect(box.x - 10, box.y - 10, 900, 900), cv::Rect(), true},
        {cv::Rect(639, 100, 50, 50), cv::Rect(638, 100, -1, 50), false},
        {cv::Rect(-40, 479, 50, 50), cv::Rect(2, 478, 50, -1), false},
        {cv::Rect(700, 900, 50, 50), cv::Rect(638, 478, -1, -1), false},
        {cv::Rect(100, 100, 0, 50), cv::Rect(100, 100, 0, 50), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given.x) + "," + std::to_string(c.given.y));
        hv::Silhoutte s;
        s.set_image_path(path);
        s.set_bounding_box(c.given);
        bool ok = false;
        EXPECT_NO_THROW(ok = s.build_silhoutte_from_grab_cut(false));
        EXPECT_EQ(ok, c.computed);
        EXPECT_EQ(s.is_valid(), c.computed);
        cv::Rect stored;
        s.get_bounding_box(stored);
        if (c.computed)
            EXPECT_GE(intersectionOverUnion(silhouetteMask(s, 640, 480), truth), 0.9);
        else
            EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(SpherePhoto, FailuresLeaveAnInvalidSilhouetteAndBothSignals)
{
    // A rectangle past the right edge, an unreadable image, an unset mode.
    creator.mode = 1;
    creator.setImagePath(path);
    creator.setBoundingBox(cv::Rect(639, 100, 50, 50));
    runCreator();
    EXPECT_EQ(events, (std::vector<std::string>{"started", "completed"}));
    EXPECT_FALSE(creator.silhoutte().is_valid());

    creator.setImagePath(dir.filePath("missing.png").toStdString());
    creator.setBoundingBox(box);
    for (int mode : {0, 1}) {
        creator.mode = mode;
        runCreator();
        EXPECT_EQ(events, (std::vector<std::string>{"started", "completed"}));
        EXPECT_FALSE(creator.silhoutte().is_valid());
    }

    creator.mode = 7;
    runCreator();
    EXPECT_EQ(events, (std::vector<std::string>{"started", "completed"}));
    EXPECT_FALSE(creator.silhoutte().is_valid());
}

TEST_F(SpherePhoto, WatershedFromAnOutlineInsideAndOneOutside)
{
    const cv::Point2f centre(box.x + box.width / 2.f, box.y + box.height / 2.f);
    const std::vector<std::vector<cv::Point2f>> outlines = {
        ellipse(centre, box.width * 0.3f, box.height * 0.3f),
        ellipse(centre, box.width * 0.5f + 25.f, box.height * 0.5f + 25.f)};
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.filePath("")));
    hv::Silhoutte s;
    ASSERT_TRUE(segmentByWatershed(photo, path, outlines, s));
    EXPECT_GE(intersectionOverUnion(silhouetteMask(s, 640, 480), truth), 0.95);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"ring0.png"});
    QDir::setCurrent(before);

    // Through the thread and SilhoutteQt.
    creator.mode = 0;
    creator.setImagePath(path);
    creator.setWatershedMarkers(outlines);
    runCreator();
    EXPECT_GE(intersectionOverUnion(silhouetteMask(creator.silhoutte(), 640, 480), truth), 0.95);
}

TEST_F(SpherePhoto, WatershedWithoutContourLeavesTheRecord)
{
    hv::Silhoutte s;
    cv::Mat m = truth.clone();
    ASSERT_TRUE(s.set_mask_from_grey_image(m, "kept", 255, 0));
    const cv::Mat before = silhouetteMask(s, 640, 480);
    const std::vector<std::vector<std::vector<cv::Point2f>>> bad = {
        {}, {ellipse(cv::Point2f(-500.f, -500.f), 40.f, 40.f)}, {ellipse(cv::Point2f(2000.f, 300.f), 40.f, 40.f)}};
    for (const auto& outlines : bad) {
        EXPECT_FALSE(segmentByWatershed(photo, path, outlines, s));
        EXPECT_TRUE(s.is_valid());
        EXPECT_EQ(s.get_image_path(), "kept");
        EXPECT_EQ(cv::countNonZero(silhouetteMask(s, 640, 480) != before), 0);
    }
}

} // namespace
