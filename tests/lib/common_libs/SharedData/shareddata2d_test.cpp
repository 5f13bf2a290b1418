/*
 * Checks the defaults of hv::SharedData2D and the signals through which views ask for, highlight
 * and confirm cameras. Signal spies record the emissions, and the tests compare their counts and
 * arguments.
 */
#include "common_libs/SharedData/shareddata2d.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

TEST(SharedData2D, FreshObjectHasTheDefaults)
{
    hv::SharedData2D data;
    // Camera indices start at 0, so -1 can stand for "no image shown".
    EXPECT_EQ(data.currentCamera, -1);
    EXPECT_EQ(data.markerMode, 0);
    EXPECT_EQ(data.segmentationMethod, 0);
    EXPECT_EQ(data.thumbnailView, 0);
    EXPECT_EQ(data.foregroundColor, QColor(255, 173, 36, 255));
    EXPECT_EQ(data.backgroundColor, QColor(51, 51, 51, 255));
    EXPECT_FALSE(data.imageLocked);
    EXPECT_FALSE(data.boxDrawn);
    EXPECT_EQ(data.boxRect, QRectF(0, 0, 0, 0));
    EXPECT_TRUE(data.undoStacks.empty());
    EXPECT_TRUE(data.allThumbnails.empty());
}

TEST(SharedData2D, DisplayCameraEmitsOnlyForAnotherCamera)
{
    hv::SharedData2D data;
    QSignalSpy spy(&data, &hv::SharedData2D::displayCameraSignal);
    data.currentCamera = 3;
    data.displayCamera(3);
    EXPECT_EQ(spy.count(), 0);
    data.displayCamera(5);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
    // displayCamera compares with currentCamera and emits, but leaves the field alone. Whoever
    // handles the request has to update it; until then, asking for camera 5 again still counts as
    // another camera.
    EXPECT_EQ(data.currentCamera, 3);
    // With no image shown, camera 0 is another camera.
    data.currentCamera = -1;
    data.displayCamera(0);
    EXPECT_EQ(spy.count(), 2);
}

TEST(SharedData2D, CameraAndConfirmationSignalsReachTheirReceivers)
{
    hv::SharedData2D data;
    QSignalSpy highlight(&data, &hv::SharedData2D::highlightCamera3DSignal);
    QSignalSpy unhighlight(&data, &hv::SharedData2D::unhighlightCamera3DSignal);
    // This signal belongs to the segmentationProgress member, a QObject of its own, so receivers
    // connect to that member and not to the shared data.
    QSignalSpy confirmed(&data.segmentationProgress, &SegmentationProgressInfo::silhouetteConfirmedSignal);
    Q_EMIT data.highlightCamera3DSignal(2);
    Q_EMIT data.unhighlightCamera3DSignal(4);
    Q_EMIT data.segmentationProgress.silhouetteConfirmedSignal();
    ASSERT_EQ(highlight.count(), 1);
    EXPECT_EQ(highlight.at(0).at(0).toInt(), 2);
    ASSERT_EQ(unhighlight.count(), 1);
    EXPECT_EQ(unhighlight.at(0).at(0).toInt(), 4);
    EXPECT_EQ(confirmed.count(), 1);
}

} // namespace
