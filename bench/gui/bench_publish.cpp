// Publishes and exports a textured mesh of about 200 000 triangles with a
// 2048 x 2048 texture of photographs (the temple set's, tiled), and prints
// the time of each write, the page's size, the wall time headless chromium
// takes to report the page's status (with its 3 s virtual-time budget), and
// the MeshLab check of the exported OBJ.
// Usage: bench_publish [triangles [folder]]; the files are kept in folder
// when it is given. Targets: each write <= 2 s, page <= 8 MB,
// status "ok" within the budget.
#include "guibench.h"
#include "testkit/gui/headlessbrowser.h"
#include "testkit/quadrantcube.h"
#include "user_interface/common/modelfilewriter.h"
#include "user_interface/common/modelpublisher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <cstdio>

namespace
{

// A texture atlas stand-in: the temple photographs side by side until the square is full.
QImage photoTexture(int side)
{
    QImage texture(side, side, QImage::Format_RGB888);
    texture.fill(Qt::black);
    const QStringList photos = photosIn(datasets() + QStringLiteral("/templeSparseRing/images"));
    if (photos.isEmpty())
        return texture;
    QPainter painter(&texture);
    int next = 0;
    for (int y = 0; y < side;) {
        int rowHeight = 0;
        for (int x = 0; x < side;) {
            const QImage photo(photos[next++ % photos.size()]);
            painter.drawImage(x, y, photo);
            x += photo.width();
            rowHeight = std::max(rowHeight, photo.height());
        }
        y += rowHeight;
    }
    return texture;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int triangles = argc > 1 ? std::atoi(argv[1]) : 200000;
    const vtkSmartPointer<vtkPolyData> mesh = morvex::testkit::texturedSphereMesh(triangles);
    const QImage texture = photoTexture(2048);
    QTemporaryDir temporary;
    const QDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path());
    std::printf("mesh: %lld points, %lld triangles; texture %dx%d\n", static_cast<long long>(mesh->GetNumberOfPoints()),
                static_cast<long long>(mesh->GetNumberOfPolys()), texture.width(), texture.height());

    PublishSettings settings;
    settings.outputFolder = dir.absolutePath().toStdString();
    settings.modelName = settings.modelFileName = "model";
    ModelPublisher publisher;
    publisher.setSettings(settings);
    publisher.setModel(mesh, texture);
    QElapsedTimer clock;
    clock.start();
    const bool published = publisher.publish();
    const double publishSeconds = clock.nsecsElapsed() * 1e-9;
    const QString page = dir.filePath(QStringLiteral("model.html"));
    std::printf("publish: %s in %.3f s; page %.2f MB, OBJ %.2f MB, JPG %.2f MB\n", published ? "written" : "FAILED",
                publishSeconds, QFileInfo(page).size() / 1048576.0,
                QFileInfo(dir.filePath(QStringLiteral("model.obj"))).size() / 1048576.0,
                QFileInfo(dir.filePath(QStringLiteral("model.jpg"))).size() / 1048576.0);

    hv::gui::ModelFileOptions options;
    options.withNormals = true;
    options.textureSide = 2048;
    clock.restart();
    const hv::gui::ModelFileResult exported =
        hv::gui::writeModelFiles(dir.absolutePath(), QStringLiteral("export"), mesh, texture, options);
    std::printf("export with texture and normals: %s in %.3f s\n", exported.ok ? "written" : "FAILED",
                clock.nsecsElapsed() * 1e-9);
    options.faceShare = 0.5;
    clock.restart();
    const hv::gui::ModelFileResult half =
        hv::gui::writeModelFiles(dir.absolutePath(), QStringLiteral("half"), mesh, texture, options);
    std::printf("export at 50 %% (quadric decimation): %s in %.3f s\n", half.ok ? "written" : "FAILED",
                clock.nsecsElapsed() * 1e-9);

    if (morvex::test::chromiumProgram().isEmpty()) {
        std::printf("chromium: not installed\n");
    } else {
        qint64 ms = 0;
        const QString dom = morvex::test::chromiumDom(page, &ms);
        std::printf("chromium: status \"%s\" after %.3f s wall (virtual-time budget 3 s)\n",
                    qPrintable(morvex::test::pageStatus(dom)), ms / 1000.0);
        // The least virtual time that gives "ok": the page's own time to draw.
        for (int budget : {100, 250, 500, 1000, 2000, 3000}) {
            if (morvex::test::pageStatus(morvex::test::chromiumDom(page, &ms, budget)) == QLatin1String("ok")) {
                std::printf("chromium: status \"ok\" within a virtual-time budget of %d ms (%.3f s wall)\n", budget,
                            ms / 1000.0);
                break;
            }
        }
    }

    QProcess meshlab;
    meshlab.setProcessChannelMode(QProcess::MergedChannels);
    meshlab.start(QStringLiteral(MORVEX_SOURCE_DIR "/scripts/check-export-meshlab.sh"),
                  {dir.filePath(QStringLiteral("export.obj"))});
    meshlab.waitForFinished(300000);
    std::printf("%s(exit %d)\n", meshlab.readAll().constData(), meshlab.exitCode());
    return published && exported.ok && half.ok ? 0 : 1;
}
