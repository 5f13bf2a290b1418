#ifndef MORVEX_BENCH_GUIBENCH_H
#define MORVEX_BENCH_GUIBENCH_H

// Helpers of the window benchmarks: the photo sets and the GUI thread's stall meter.
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// The shared photo sets: MORVEX_DATASETS, else the folder the build was configured with.
inline QString datasets()
{
    const QString env = qEnvironmentVariable("MORVEX_DATASETS");
    return env.isEmpty() ? QStringLiteral(MORVEX_DATASETS_BUILD) : env;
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

#endif
