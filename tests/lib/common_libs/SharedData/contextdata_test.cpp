/*
 * Checks the state a new ContextData starts with, the data folder it creates, and its four stop
 * flags, then exercises the flag type by itself across threads. The context tests share a fixture
 * that redirects the standard paths, since constructing a context touches the disk. The thread
 * tests rely on joins, so a flag that is never seen shows up as a hang rather than a failed check.
 */
#include "common_libs/SharedData/contextdata.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

class ContextDataTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. Test mode moves Qt's writable locations
    // elsewhere, so the folder made by a context stays out of the user's real data.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
};

TEST_F(ContextDataTest, FreshContextHasTheDefaults)
{
    ContextData context;
    // Must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(context.currentProcess, nullptr);
    EXPECT_EQ(*context.currentProcess, 0);
    EXPECT_EQ(context.hullMode, 0);
    EXPECT_FALSE(context.refinementSettings.initializeFromVisualHull);
    EXPECT_EQ(context.refinementSettings.smoothingFilter, 1);
    EXPECT_FALSE(context.refinementSettings.recomputePointCloud);
    EXPECT_EQ(context.textureResolution, 0);
    EXPECT_TRUE(context.saveNormalMap);
    EXPECT_EQ(context.saveWithNormals, 0);
    EXPECT_DOUBLE_EQ(context.meshResolution, 1.0);
    EXPECT_EQ(context.userPointer, nullptr);
    EXPECT_FALSE(context.projectOpen);
    EXPECT_EQ(context.productInfo.majorVersion, 1);
    EXPECT_EQ(context.productInfo.minorVersion, 0);
    EXPECT_EQ(context.productInfo.patchVersion, 0);
    EXPECT_FALSE(context.productInfo.builtTextB.isEmpty());
    EXPECT_TRUE(context.reservedTexts.textA.isEmpty());
    EXPECT_FALSE(context.reservedTexts.textB.isEmpty());
    for (const hv::util::Interruper* flag :
         {&context.refinementStop, &context.texturingStop, &context.propagationStop, &context.calibrationStop})
        EXPECT_FALSE(flag->isInterrupted());

    // The address of a local is handed over, so the context must not try to free it.
    int value = 3;
    context.setUserPointer(&value);
    EXPECT_EQ(context.userPointer, &value);
}

TEST_F(ContextDataTest, UserDataFolderIsCreatedUnderTheDataLocation)
{
    ContextData context;
    EXPECT_EQ(QFileInfo(context.userDataFolder).fileName(), "Morvex 3D Pro");
    EXPECT_TRUE(QFileInfo(context.userDataFolder).isDir());
    // absolutePath gives the parent directory, so this requires the folder to be a direct child of
    // the data location.
    EXPECT_EQ(QFileInfo(context.userDataFolder).absolutePath(),
              QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absoluteFilePath());
}

TEST_F(ContextDataTest, StopFlagsAreConsecutiveBytesInTheirOrder)
{
    ContextData context;
    // Char pointers count in bytes, so offsets 1 to 3 hold only while each flag is one byte and no
    // member sits between them. Reordering the flags breaks this too.
    const char* base = reinterpret_cast<const char*>(&context.refinementStop);
    EXPECT_EQ(reinterpret_cast<const char*>(&context.texturingStop), base + 1);
    EXPECT_EQ(reinterpret_cast<const char*>(&context.propagationStop), base + 2);
    EXPECT_EQ(reinterpret_cast<const char*>(&context.calibrationStop), base + 3);
}

TEST_F(ContextDataTest, InterruptAllAndResetInterruptsCoverAllFourFlags)
{
    ContextData context;
    context.interruptAll();
    EXPECT_TRUE(context.refinementStop.isInterrupted());
    EXPECT_TRUE(context.texturingStop.isInterrupted());
    EXPECT_TRUE(context.propagationStop.isInterrupted());
    EXPECT_TRUE(context.calibrationStop.isInterrupted());
    context.resetInterrupts();
    EXPECT_FALSE(context.refinementStop.isInterrupted());
    EXPECT_FALSE(context.texturingStop.isInterrupted());
    EXPECT_FALSE(context.propagationStop.isInterrupted());
    EXPECT_FALSE(context.calibrationStop.isInterrupted());

    // Single flags are independent.
    context.texturingStop.interrupt();
    // The flags checked here are the neighbouring bytes on either side, so a write wider than one
    // flag would show.
    EXPECT_FALSE(context.refinementStop.isInterrupted());
    EXPECT_TRUE(context.texturingStop.isInterrupted());
    EXPECT_FALSE(context.propagationStop.isInterrupted());
}

TEST(Interruper, WorkerSeesTheStopRaisedByAnotherThread)
{
    hv::util::Interruper stop;
    std::atomic<bool> started{false};
    // A plain long is enough: only the worker writes it, and the main thread reads it after join.
    long steps = 0;
    std::thread worker([&] {
        started = true;
        while (!stop.isInterrupted())
            ++steps;
    });
    while (!started)
        std::this_thread::yield();
    // The worker sets started before its first poll. Without this pause the stop could arrive
    // before any step, and steps would remain 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.interrupt();
    worker.join(); // hangs (test timeout) if the worker never sees the flag
    EXPECT_TRUE(stop.isInterrupted());
    EXPECT_GT(steps, 0);
    // Resetting before the join could clear the flag between two polls and leave the worker
    // running.
    stop.reset();
    EXPECT_FALSE(stop.isInterrupted());
}

TEST(Interruper, ManyThreadsRaiseAndPollWithoutLosingTheFlag)
{
    hv::util::Interruper flag;
    std::atomic<int> seen{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 4; ++i)
        pollers.emplace_back([&] {
            // Polling must not consume the flag: if reading cleared it, one thread would leave and
            // the others would spin on.
            while (!flag.isInterrupted())
                std::this_thread::yield();
            ++seen;
        });
    // The flag may be raised before some pollers start; they still leave, since nothing resets it.
    std::thread raiser([&] { flag.interrupt(); });
    raiser.join();
    for (std::thread& t : pollers)
        t.join();
    EXPECT_EQ(seen.load(), 4);
}

} // namespace
