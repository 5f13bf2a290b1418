#ifndef HV_GUI_PUBLISHPAGE_H
#define HV_GUI_PUBLISHPAGE_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class vtkPolyData;

namespace hv
{
namespace gui
{

// The arrays a published page draws: triangles over points, with texture
// coordinates (two per point) only for a textured model.
struct PageModel {
    std::vector<float> positions; // x, y, z per point
    std::vector<float> uvs;       // u, v per point; empty: grey model
    std::vector<std::uint32_t> indices;
    QByteArray jpeg; // the texture picture; empty: grey model
};

// The triangles of mesh as page arrays; the texture coordinates are taken
// only when jpeg is not empty and the mesh has them for every point.
PageModel pageModelOf(vtkPolyData* mesh, const QByteArray& jpeg);

// The one self-contained web page that shows a model in a 780 x 420 canvas
// with an inline WebGL viewer of our own (WebGL 2, else WebGL 1 with 32-bit
// indices): the arrays as base64 blocks of little-endian Float32/Uint32
// data (ids "positions", "uvs", "indices"), the texture as a data: URI, so
// that the page opened from disk needs no other file and fetches nothing.
// The model is centred and scaled to the view; it turns 0.1 degree per frame
// about the vertical while no mouse button is down, a drag turns it by a
// quarter degree per pixel; the fragment "#still" stops the turning.
// body's data-status becomes "ok" once a frame is drawn, "no-webgl" or
// "error". A paragraph links <name>.obj and, when textured, <name>.jpg for
// download. The name is escaped for HTML, for URLs and for the script.
QByteArray publishPage(const PageModel& model, const QString& name);

// name as a JSON string literal that is also safe inside an HTML script.
QByteArray scriptString(const QString& name);

} // namespace gui
} // namespace hv

#endif
