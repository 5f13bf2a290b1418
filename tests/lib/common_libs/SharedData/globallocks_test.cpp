/*
 * Follows one GlobalLocks object through creating, keeping, replacing and freeing its per-image
 * locks as the calibration's camera count goes from 3 to 5. It also checks how the project lock
 * and an image lock are held together.
 */
#include "common_libs/SharedData/globallocks.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "smallcalibration.h"

#include <gtest/gtest.h>

namespace
{

TEST(GlobalLocks, ImageLocksFollowTheCameraCount)
{
    // Declared before the calibration that receives them, so they are destroyed after it.
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    const std::vector<cv::Point3d> points = {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}};
    const std::vector<cv::Vec3b> colours(points.size(), cv::Vec3b(1, 2, 3));

    hv::GlobalLocks locks;
    EXPECT_EQ(locks.imageLockCount, 0);
    EXPECT_TRUE(locks.imageLocks.empty());

    ASSERT_TRUE(morvex::test::loadSmallCalibration(calibration, 3, points, colours));
    locks.createImageLocks(&calibration);
    ASSERT_EQ(locks.imageLockCount, 3);
    ASSERT_EQ(locks.imageLocks.size(), 3u);
    // Raw addresses are kept to compare identity; they are no longer valid once the locks are
    // replaced.
    const QReadWriteLock* first = locks.imageLocks[0].get();
    const QReadWriteLock* last = locks.imageLocks[2].get();

    // Same count: the very same lock objects stay, even while one is held.
    locks.imageLocks[1]->lockForWrite();
    locks.createImageLocks(&calibration);
    EXPECT_EQ(locks.imageLocks[0].get(), first);
    EXPECT_EQ(locks.imageLocks[2].get(), last);
    // Released before the count changes, since replacing a lock destroys it and it must not be
    // held then.
    locks.imageLocks[1]->unlock();

    // Another count: all of them are replaced.
    ASSERT_TRUE(morvex::test::loadSmallCalibration(calibration, 5, points, colours));
    locks.createImageLocks(&calibration);
    ASSERT_EQ(locks.imageLockCount, 5);
    ASSERT_EQ(locks.imageLocks.size(), 5u);
    for (const auto& lock : locks.imageLocks) {
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(lock->tryLockForWrite());
        lock->unlock();
    }

    // Lock order of the users: the set for reading, then one image for writing.
    locks.projectLock.lockForRead();
    EXPECT_TRUE(locks.imageLocks[4]->tryLockForWrite());
    // A held read lock refuses a writer even from the same thread; the try variant returns false
    // where lockForWrite would block forever.
    EXPECT_FALSE(locks.projectLock.tryLockForWrite());
    locks.imageLocks[4]->unlock();
    locks.projectLock.unlock();

    locks.freeImageLocks();
    EXPECT_EQ(locks.imageLockCount, 0);
    EXPECT_TRUE(locks.imageLocks.empty());
}

} // namespace
