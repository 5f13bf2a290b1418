#include "markerraster.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace hv
{

cv::Mat rasterizeMarkerStrokes(int width, int height, const MarkerStrokes& strokes)
{
    if (width <= 0 || height <= 0)
        return cv::Mat();
    QImage raster(width, height, QImage::Format_ARGB32_Premultiplied);
    if (raster.isNull())
        return cv::Mat();
    raster.fill(QColor(0, 0, 0, 255));
    {
        QPainter painter(&raster);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Erasers and unknown kinds paint transparent, which leaves the
        // raster as it is.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const size_t n =
            std::min({strokes.points.size(), strokes.kinds.size(), strokes.active.size(), strokes.widths.size()});
        for (size_t s = 0; s < n; ++s) {
            if (strokes.active[s] == 0)
                continue;
            const std::vector<QPointF>& pts = strokes.points[s];
            if (pts.size() < 2)
                continue;
            QColor colour(0, 0, 0, 0);
            if (strokes.kinds[s] == 1)
                colour = QColor(100, 0, 0, 255);
            else if (strokes.kinds[s] == 2)
                colour = QColor(56, 0, 0, 255);
            painter.setPen(QPen(colour, strokes.widths[s], Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (size_t k = 0; k + 1 < pts.size(); ++k)
                painter.drawLine(pts[k], pts[k + 1]);
        }
    }
    // Every pixel stays opaque (the fill is opaque, transparent pens change
    // nothing), so the premultiplied red is the red of the RGB form; reading
    // it here spares the conversion, which Qt runs on its own thread pool.
    cv::Mat red(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(raster.constScanLine(y));
        unsigned char* out = red.ptr<unsigned char>(y);
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<unsigned char>(qRed(line[x]));
    }
    return red;
}

} // namespace hv
