// Marker painting on a full-size photograph (sceauxCastle, 2832 x 2128) in
// the 2D view as the window shows it: a 200-segment stroke at pen widths 30
// and 300 through drawSegment with the view's repaint, and the mask overlay of
// a full-size silhouette with holes and an island.
// Targets: worst segment <= 16 ms, overlay <= 100 ms.
// Usage: bench_marker_paint [photo]  (run under a display, e.g. scripts/headless.sh)
#include "guibench.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "lib/common_libs/SharedData/smallcalibration.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_2d/markerscene.h"

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QUndoStack>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// Counts the view's paint events, so that a measurement ends once the change is on screen.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on to the viewport. Returning true would swallow the
        // paint, and nothing would be drawn or timed.
        return false;
    }
    int paints = 0;
};

// Runs the event loop until the paint count moves past its value on entry, so a paint delivered
// before the call does not end the wait. The limit of ten rounds keeps a step that causes no
// repaint from hanging the run; its time then covers the empty rounds.
void paintNow(PaintCounter& counter)
{
    const int before = counter.paints;
    for (int i = 0; i < 10 && counter.paints == before; ++i)
        QApplication::processEvents();
}

struct Times {
    double mean = 0;
    double worst = 0;
};

// Times each run of step on its own and keeps the average and the slowest in milliseconds. The
// mean grows by ms / runs, so with 200 runs a 4 ms step adds 0.02. Anything that must count, such
// as the repaint, has to happen inside step.
Times measure(int runs, const std::function<void()>& step)
{
    Times t;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        step();
        // Nanoseconds are read because elapsed() gives whole milliseconds, too coarse for one
        // segment.
        const double ms = clock.nsecsElapsed() / 1e6;
        t.mean += ms / runs;
        t.worst = std::max(t.worst, ms);
    }
    return t;
}

// The slider value that gives the pen width wanted on this image.
int sliderFor(GraphicsPixmapItem& item, int width)
{
    // Climbs from 0 and stops at the first value whose width reaches the one wanted, which can be
    // slightly more. If none does, 1000 is returned and the pen stays narrower, which is why the
    // results print the item's own width.
    for (int v = 0; v <= 1000; ++v) {
        item.setPenWidthFromSlider(v);
        if (item.penWidth() >= width)
            return v;
    }
    return 1000;
}

// An object ellipse with two holes and an island in the second one.
cv::Mat silhouetteShape(int w, int h)
{
    cv::Mat grey(h, w, CV_8UC1, cv::Scalar(0));
    const cv::Point c(w / 2, h / 2);
    // At 2832 x 2128 the ellipse has half-axes 1132 and 851 around (1416, 1064). The holes have
    // radii 266 and 354 at x = 944 and 1888, so they neither touch each other nor cut the outline.
    cv::ellipse(grey, c, cv::Size(w * 2 / 5, h * 2 / 5), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::circle(grey, c - cv::Point(w / 6, 0), h / 8, cv::Scalar(0), cv::FILLED);
    cv::circle(grey, c + cv::Point(w / 6, 0), h / 6, cv::Scalar(0), cv::FILLED);
    // The island has to follow its hole, whose fill would erase it.
    cv::circle(grey, c + cv::Point(w / 6, 0), h / 16, cv::Scalar(255), cv::FILLED);
    return grey;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString photo =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : datasets() + QStringLiteral("/sceauxCastle/images/100_7100.JPG");
    // Reads only the image size, without decoding the pixels; an unreadable photograph gives an
    // invalid size.
    const QSize size = QImageReader(photo).size();
    if (!size.isValid()) {
        std::fprintf(stderr, "%s: not readable\n", qPrintable(photo));
        return 1;
    }

    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    data.silhouettes.resize(1);
    data.imageSilhouetteFlags.assign(1, 0);
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    if (!morvex::test::loadIdentityCameras(calibration, {{0, 0, -5}}, {{0, 0, 0}}, {cv::Vec3b(0, 0, 0)},
                                           size.width() / 2.0, size.height() / 2.0)) {
        std::fprintf(stderr, "cameras refused\n");
        return 1;
    }
    std::vector<std::string> paths{photo.toStdString()};
    calibration.setImagePaths(paths);
    data.calibration = &calibration;
    data.projectInfo = &info;
    info.calibratedImageIds = {0};

    GraphicsPixmapItem item;
    // The item is the stack's QObject parent and deletes it.
    shared.undoStacks.push_back(new QUndoStack(&item));
    item.setSharedData2D(&shared);
    item.setProjectInfo(&info);
    item.setProjectData(&data);
    item.setCalibration(&calibration);
    item.initializeMarkerDataset(1);
    item.loadImage(0);
    item.displayMarkers(true);
    item.enableForegroundMarker();
    shared.markerMode = 2;

    MarkerScene scene;
    scene.setSharedData2D(&shared);
    scene.addItem(&item);
    scene.setSceneRect(item.boundingRect());
    MarkerGraphicsView view;
    view.setScene(&scene);
    view.resize(1280, 800);
    view.show();
    view.fitInView(&item, Qt::KeepAspectRatio);
    PaintCounter counter;
    // A graphics view paints on its viewport, so a filter on the view itself would miss these
    // events.
    view.viewport()->installEventFilter(&counter);
    // Lets the showing, fitting and first paints pass, so that they do not fall into the first
    // measurement.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    std::printf("photo %s, %d x %d, view 1280 x 800 fitted\n", qPrintable(photo), size.width(), size.height());
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // On the default photograph the radius is 638 px, so even the 300 px pen, reaching 150 px
    // further, stays inside the image.
    const double radius = 0.3 * std::min(size.width(), size.height());
    for (int width : {30, 300}) {
        item.setPenWidthFromSlider(sliderFor(item, width));
        std::vector<QPointF> stroke;
        // 201 points make 200 segments and close the circle; the last run reads stroke[200].
        for (int i = 0; i <= 200; ++i) {
            const double a = 2.0 * M_PI * i / 200.0;
            stroke.push_back(centre + QPointF(radius * std::cos(a), radius * std::sin(a)));
        }
        int segment = 0;
        const int paintsBefore = counter.paints;
        const Times seg = measure(200, [&] {
            item.drawSegment(stroke[static_cast<size_t>(segment)], stroke[static_cast<size_t>(segment) + 1]);
            ++segment;
            paintNow(counter);
        });
        // Fewer repaints than 200 mean that at least one segment was timed without a paint.
        const int repaints = counter.paints - paintsBefore;
        const Times commit = measure(1, [&] {
            item.commitStroke(stroke);
            paintNow(counter);
        });
        std::printf("pen %3d px: segment with repaint mean %6.2f ms, worst %6.2f ms (target <= 16; %d repaints); "
                    "commit %6.2f ms\n",
                    item.penWidth(), seg.mean, seg.worst, repaints, commit.worst);
    }

    hv::Silhoutte& sil = data.silhouettes[0];
    sil.set_scale(1.0f);
    cv::Mat grey = silhouetteShape(size.width(), size.height());
    // 255 and 0 are the object and background values that silhouetteShape draws with.
    if (!sil.set_mask_from_grey_image(grey, photo.toStdString(), 255, 0)) {
        std::fprintf(stderr, "silhouette refused\n");
        return 1;
    }
    // The flag is raised only once the mask has been accepted, and before the overlay is reloaded.
    data.imageSilhouetteFlags[0] = 1;
    const Times overlay = measure(10, [&] {
        item.reloadSilhouette();
        paintNow(counter);
    });
    std::printf("mask overlay %d x %d with repaint: mean %6.2f ms, worst %6.2f ms (target <= 100)\n", size.width(),
                size.height(), overlay.mean, overlay.worst);
    // A scene deletes the items it still holds, and this one lives on the stack, so it must be
    // taken out before the scene is destroyed.
    scene.removeItem(&item);
    return 0;
}
