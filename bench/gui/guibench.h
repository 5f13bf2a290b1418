#ifndef MORVEX_BENCH_GUIBENCH_H
#define MORVEX_BENCH_GUIBENCH_H

// Helpers of the window benchmarks: the photo sets and the GUI thread's stall meter.
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/projectwizard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

// The shared photo sets: MORVEX_DATASETS, else the folder the build was configured with.
inline QString datasets()
{
    const QString env = qEnvironmentVariable("MORVEX_DATASETS");
    return env.isEmpty() ? QStringLiteral(MORVEX_DATASETS_BUILD) : env;
}

// The photographs of a folder in name order; empty (with a message) when there are fewer than two.
inline QStringList photosIn(const QString& folder)
{
    QStringList photos;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({"*.JPG", "*.jpg", "*.png"}, QDir::Files, QDir::Name))
        photos << dir.filePath(name);
    if (photos.size() >= 2)
        return photos;
    std::fprintf(stderr, "%s: fewer than two photographs\n", qPrintable(folder));
    return {};
}

// Measures the GUI thread's longest stall between two moments.
struct StallMeter {
    StallMeter()
    {
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        ticker.start();
    }
    void report(const char* stage)
    {
        ticker.stop();
        std::printf("%-28s wall %8.3f s   longest GUI stall %5lld ms\n", stage, clock.elapsed() / 1000.0,
                    static_cast<long long>(longest));
    }
    QElapsedTimer clock;
    QTimer ticker;
    qint64 last = 0;
    qint64 longest = 0;
};

// Runs the event loop as the program's would, asleep between events, until
// done() holds or the time is up; returns done(). (QCoreApplication's
// processEvents with a time limit drops WaitForMoreEvents: a loop over it
// spins, and a spinning GUI thread on a busy machine is descheduled for tens
// of milliseconds at a time, which the stall meter would then report.)
inline bool runUntil(const std::function<bool()>& done, int seconds)
{
    QTimer heartbeat; // wakes the loop to test done() when nothing else happens
    heartbeat.start(20);
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < seconds * 1000LL)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Queues the wizard as a user fills it in; the meter starts at Create.
inline void queueWizard(morvex::test::ScriptedUi& ui, const QString& folder, const QStringList& photos,
                        StallMeter& meter)
{
    ui.expectExec([&ui, folder, photos, &meter](QDialog& dialog) {
        auto& wizard = static_cast<ProjectWizard&>(dialog);
        wizard.page()->nameEdit()->setText(QStringLiteral("bench"));
        ui.expectDirectory(QStringLiteral("Select a directory to store"), folder);
        wizard.page()->browseButton()->click();
        ui.expectOpenFiles(QStringLiteral("Open Images"), photos);
        wizard.page()->addImagesButton()->click();
        meter.start();
        wizard.accept();
        return static_cast<int>(QDialog::Accepted);
    });
}

#endif
