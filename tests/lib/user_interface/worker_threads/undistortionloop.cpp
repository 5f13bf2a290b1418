// Aligns the project "vase" in workingDirectory again and again, as the main
// window ends an alignment: the aligned images of the cameras before are
// removed, the new cameras are saved, and the undistortion makes the new
// aligned images. The passes alternate between states 1 and 2 of the saved
// states, starting with the one given, and each state aligns photographs of
// its own (state k aligns photograph (3k + i) % 8 as camera i), so that an
// aligned image tells which alignment made it. Prints each pass once it is
// done; runs until it is killed.
// Usage: undistortion_loop <workingDirectory> <first state, 1 or 2>
#include "savedstates.h"

#include "user_interface/worker_threads/projectdatawriterthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::atoi(argv[2]) != 1 && std::atoi(argv[2]) != 2)) {
        std::fprintf(stderr, "usage: undistortion_loop <workingDirectory> <1|2>\n");
        return 2;
    }
    namespace states = morvex::test::savedstates;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int pass = 1, k = std::atoi(argv[2]);; ++pass, k = 3 - k) {
        morvex::test::Session s;
        states::build(s, folder, k);
        for (int i = 0; i < states::cameraCount(k); ++i)
            s.info.calibratedImageIds[static_cast<size_t>(i)] = (3 * k + i) % states::kImages;
        UndistortedImageCreatorThread::discardAlignedImages(s.info);
        ProjectDataWriterThread writer;
        writer.setProjectData(&s.data);
        writer.setProjectInfo(&s.info);
        writer.requestSave();
        UndistortedImageCreatorThread undistortion;
        undistortion.setProjectInfo(&s.info);
        undistortion.setSharedData2D(&s.shared);
        undistortion.setCalibrationInfo(&s.cal);
        undistortion.start();
        undistortion.wait();
        writer.wait();
        if (!writer.lastSaveSucceeded() || !undistortion.problems().empty()) {
            std::fprintf(stderr, "pass %d: %s%s\n", pass, qPrintable(writer.errorString()),
                         undistortion.problems().empty() ? "" : qPrintable(undistortion.problems().front()));
            return 1;
        }
        std::printf("aligned %d\n", pass);
        std::fflush(stdout);
    }
}
