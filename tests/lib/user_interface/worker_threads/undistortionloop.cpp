// Makes the aligned images of state 2 of the project "vase" in
// workingDirectory again and again, as the alignment's last step does, until
// it is killed; prints each pass once it is done.
// Usage: undistortion_loop <workingDirectory>
#include "savedstates.h"

#include "user_interface/worker_threads/undistortedimagecreatorthread.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: undistortion_loop <workingDirectory>\n");
        return 2;
    }
    morvex::test::Session s;
    morvex::test::savedstates::build(s, QString::fromLocal8Bit(argv[1]), 2);
    UndistortedImageCreatorThread thread;
    thread.setProjectInfo(&s.info);
    thread.setSharedData2D(&s.shared);
    thread.setCalibrationInfo(&s.cal);
    for (int pass = 1;; ++pass) {
        thread.start();
        thread.wait();
        if (!thread.problems().empty()) {
            std::fprintf(stderr, "pass %d: %s\n", pass, qPrintable(thread.problems().front()));
            return 1;
        }
        std::printf("undistorted %d\n", pass);
        std::fflush(stdout);
    }
}
