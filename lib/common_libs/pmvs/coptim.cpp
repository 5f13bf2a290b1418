/*
 * Scores how well a small planar patch looks the same in several photographs. computePatchAxes
 * spans the patch plane with steps one pixel long in the first photo of the list, sampleTexture
 * projects that window into each photo, and normalizeTexture prepares the samples so that
 * meanProduct gives their correlation. The cost methods work in per-slot buffers, while
 * computeMeanNCC uses the single probe buffer. An empty texture is the shared sign of a failed
 * sampling, and callers turn it into the score 2.0. init must run first, once the owner's counts
 * and photo set are filled, because it sizes the buffers and derives the camera axes.
 */
#include "coptim.h"

#include "cfindmatch.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace PMVS3
{

using Patch::Cpatch;

// Keeps only a reference, so the owner must outlive this object. Nothing is read from it here; its
// counts are first used in init.
Coptim::Coptim(CfindMatch& owner) : findMatch(owner) {}

Coptim::~Coptim() = default;

void Coptim::init()
{
    const int slots = findMatch.threadCount;
    const int count = findMatch.imageCount;
    // Three floats per sample: a 7 x 7 window needs 3 * 49 = 147.
    const std::size_t textureSize = 3u * static_cast<std::size_t>(findMatch.windowSize) * findMatch.windowSize;
    slotCentres.assign(slots, Vec4f::Zero());
    slotRays.assign(slots, Vec4f::Zero());
    slotImages.assign(slots, {});
    slotDepthSteps.assign(slots, 0.0f);
    slotAngleSteps.assign(slots, 0.0f);
    slotTextures.assign(slots, std::vector<std::vector<float>>(count));
    slotWeights.assign(slots, {});
    for (int t = 0; t < slots; ++t) {
        // Capacity only: sampling clears and refills within it, so the inner
        // loop never allocates.
        for (int k = 0; k < findMatch.imageLimit && k < count; ++k)
            slotTextures[t][k].reserve(textureSize);
        slotWeights[t].reserve(count);
        slotImages[t].reserve(count);
    }
    probeTextures.clear();
    setImageAxes();
}

// Builds a right-angled frame per photo from the optical axis and the first projection row. These
// axes orient patch windows and are the basis in which refinement expresses normals, so they must
// be rebuilt when the cameras change.
void Coptim::setImageAxes()
{
    const int n = findMatch.photoSet.photoCount;
    xAxes.assign(n, Vec3f::Zero());
    yAxes.assign(n, Vec3f::Zero());
    zAxes.assign(n, Vec3f::Zero());
    planeScales.assign(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        const Image::Cphoto& photo = findMatch.photoSet.photo(i);
        const ProjectionRows& p = photo.projections[0];
        const Vec3f z = photo.opticalAxis.head<3>();
        const Vec3f x0 = p[0].head<3>();
        const Vec3f y = unit(Vec3f(z.cross(x0)));
        // Crossing back with z removes the part of the first row that lies along the optical axis,
        // leaving x perpendicular to both y and z.
        const Vec3f x = y.cross(z);
        xAxes[i] = x;
        yAxes[i] = y;
        zAxes[i] = z;
        // Acts as the sum of the horizontal and vertical focal lengths; getWorldUnit halves it
        // through its factor 2.
        planeScales[i] = x.dot(p[0].head<3>()) + y.dot(p[1].head<3>());
    }
}

// World length that covers about one pixel at the matcher's level, seen face on at the point's
// distance. With a plane scale of 4000, distance 10 and level 1 it is 2 * 10 * 2 / 4000 = 0.01. A
// zero scale gives 1 to avoid the division.
float Coptim::getWorldUnit(int photo, const Vec4f& point) const
{
    const float scale = planeScales[static_cast<std::size_t>(photo)];
    if (scale == 0.0f)
        return 1.0f;
    const float distance = norm4(point - findMatch.photoSet.photo(photo).center);
    return 2.0f * distance * std::ldexp(1.0f, findMatch.level) / scale;
}

// Projects the photo's x axis into the patch plane and completes it with a perpendicular y. The
// normal must be of unit length and not parallel to that x axis, or the cross product vanishes.
void Coptim::computePatchAxes(int photo, const Vec4f& centre, const Vec4f& normal, Vec4f& xAxis, Vec4f& yAxis) const
{
    const Vec3f m = normal.head<3>();
    const Vec3f y = unit(Vec3f(m.cross(xAxes[static_cast<std::size_t>(photo)])));
    const Vec3f x = y.cross(m);
    const float u = getWorldUnit(photo, centre);
    xAxis << x * u, 0.0f;
    yAxis << y * u, 0.0f;
    // Scaled so that each axis is one pixel long in the photo at the level.
    const Image::Cphoto& p = findMatch.photoSet.photo(photo);
    const int level = findMatch.level;
    const Vec3f c = p.project(centre, level);
    const float xLength = (p.project(Vec4f(centre + xAxis), level) - c).norm();
    const float yLength = (p.project(Vec4f(centre + yAxis), level) - c).norm();
    // The world unit ignores the tilt of the patch, so the projected length corrects it: an axis
    // that covers 0.8 pixel is stretched by 1 / 0.8 = 1.25.
    xAxis /= xLength;
    yAxis /= yLength;
}

// Points from the patch towards the camera, so a positive product with the normal means the patch
// faces that photo. Both points carry w = 1, which cancels to a direction.
Vec4f Coptim::rayTo(int photo, const Vec4f& point) const
{
    return unit(Vec4f(findMatch.photoSet.photo(photo).center - point));
}

// Pixel footprint on the tilted patch, one entry per image in the order of patch.images. An image
// seen from behind gets a huge unit instead of being dropped, so indices still match and its later
// weight is close to zero.
void Coptim::computeImageUnits(const Cpatch& patch, std::vector<float>& units) const
{
    units.clear();
    for (int j : patch.images) {
        const float u = getWorldUnit(j, patch.position);
        const float den = dot4(rayTo(j, patch.position), patch.normal);
        units.push_back(den > 0.0f ? u / den : 1073741824.0f);
    }
}

// Unlike computeImageUnits, this drops images that see the patch edge-on or from behind. The three
// outputs stay parallel to each other, but their indices no longer match patch.images.
void Coptim::collectFacingImages(const Cpatch& patch, std::vector<int>& photos, std::vector<float>& units,
                                 std::vector<Vec4f>& rays) const
{
    photos.clear();
    units.clear();
    rays.clear();
    for (int j : patch.images) {
        const Vec4f ray = rayTo(j, patch.position);
        const float d = dot4(ray, patch.normal);
        if (d <= 0.0f)
            continue;
        photos.push_back(j);
        units.push_back(getWorldUnit(j, patch.position) / d);
        rays.push_back(ray);
    }
}

// Tests only the four corners, which is enough because the window is a parallelogram. With size 7,
// unit steps and width 20, the centre x must lie in 3 + 3 = 6 up to, but not including, 16 - 3 =
// 13.
int Coptim::isWindowInside(int photo, int size, const Vec3f& centre, const Vec3f& dx, const Vec3f& dy, int level) const
{
    const float m = static_cast<float>(size / 2);
    float minX = centre[0], maxX = centre[0], minY = centre[1], maxY = centre[1];
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2) {
            const float x = centre[0] + sx * m * dx[0] + sy * m * dy[0];
            const float y = centre[1] + sx * m * dx[1] + sy * m * dy[1];
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    const float w = static_cast<float>(findMatch.photoSet.getWidth(photo, level));
    const float h = static_cast<float>(findMatch.photoSet.getHeight(photo, level));
    // Written so that a NaN corner fails the test.
    const bool inside = minX >= 3.0f && maxX < w - 4.0f && minY >= 3.0f && maxY < h - 4.0f;
    return inside && std::isfinite(minX + maxX + minY + maxY) ? 1 : 0;
}

// Returns 0 with a filled texture, or 1 with an empty one. Clearing comes first so that no
// rejection leaves samples of an earlier patch behind.
int Coptim::sampleTexture(const Vec4f& centre, const Vec4f& xAxis, const Vec4f& yAxis, const Vec4f& normal, int photo,
                          int size, std::vector<float>& texture) const
{
    texture.clear();
    const Image::Cphoto& p = findMatch.photoSet.photo(photo);
    const float facing = std::max(0.0f, dot4(rayTo(photo, centre), normal));
    // Rejects views more oblique than angleThreshold1: at 60 degrees the limit is 0.5, so a facing
    // cosine of 0.4 fails.
    if (std::cos(findMatch.angleThreshold1) > facing)
        return 1;

    const int level = findMatch.level;
    const int m = size / 2;
    Vec3f p0 = p.project(centre, level);
    // The projection is treated as linear across the window: two projected steps replace a
    // projection per sample.
    Vec3f dx = p.project(Vec4f(centre + xAxis), level) - p0;
    Vec3f dy = p.project(Vec4f(centre + yAxis), level) - p0;

    // Sample where the axes are about one pixel long: at most two levels
    // coarser than the matcher's, never finer than level 0.
    const float ratio = (dx.norm() + dy.norm()) / 2.0f;
    // Keeps zero, infinite and NaN lengths away from the logarithm and the conversion to int.
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
        return 1;
    // Rounds log2 of the step length to the nearest level. At level 1 a ratio of 3.2 gives k = 2,
    // so level 3 is sampled with steps of 0.8 pixel; a ratio of 0.3 gives -2, clamped to -1, so
    // level 0 is sampled with steps of 0.6. The pyramid must therefore reach level + 2.
    int k = static_cast<int>(std::floor(std::log(ratio) / std::log(2.0f) + 0.5f));
    k = std::min(2, k);
    k = std::max(-level, k);
    const float scale = std::ldexp(1.0f, k);
    const int sampleLevel = level + k;
    p0 /= scale;
    dx /= scale;
    dy /= scale;
    if (isWindowInside(photo, size, p0, dx, dy, sampleLevel) == 0)
        return 1;

    // Starts at the corner and walks columns along dx and rows along dy. Each photo uses this same
    // order, which is what makes textures comparable element by element.
    const Vec3f left = p0 - static_cast<float>(m) * dx - static_cast<float>(m) * dy;
    texture.resize(3u * static_cast<std::size_t>(size) * size);
    std::size_t at = 0;
    for (int row = 0; row < size; ++row) {
        const Vec3f start = left + static_cast<float>(row) * dy;
        for (int col = 0; col < size; ++col) {
            const Vec3f s = start + static_cast<float>(col) * dx;
            const Vec3f colour = p.getColor(s[0], s[1], sampleLevel);
            texture[at++] = colour[0];
            texture[at++] = colour[1];
            texture[at++] = colour[2];
        }
    }
    return 0;
}

// Subtracts a mean per channel but divides by one deviation shared by the three, so the mean
// square becomes 1 and meanProduct of two results is their NCC. For two pixels with blue 10 and 20
// and equal green and red, sigma is sqrt(50 / 6) = 2.89 and blue becomes -1.73 and 1.73.
void Coptim::normalizeTexture(std::vector<float>& texture)
{
    const std::size_t length = texture.size();
    const std::size_t n = length / 3;
    if (n == 0)
        return;
    float mean[3] = {0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            mean[ch] += texture[3 * i + ch];
    for (float& v : mean)
        v /= static_cast<float>(n);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const float d = texture[3 * i + ch] - mean[ch];
            sum += d * d;
        }
    float sigma = std::sqrt(sum / static_cast<float>(length));
    // A uniform texture becomes all zeros, so it correlates as 0 with anything and costs d = 1.
    if (sigma == 0.0f)
        sigma = 1.0f;
    for (std::size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            texture[3 * i + ch] = (texture[3 * i + ch] - mean[ch]) / sigma;
}

// Expects normalised textures of equal length. An empty first texture or a shorter second one
// yields 0, which reads as no correlation, so callers check for empty textures beforehand.
float Coptim::meanProduct(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || b.size() < a.size())
        return 0.0f;
    float sum = 0.0f;
    for (std::size_t k = 0; k < a.size(); ++k)
        sum += a[k] * b[k];
    return sum / static_cast<float>(a.size());
}

void Coptim::sampleSlot(const Vec4f& centre, const Vec4f& xAxis, const Vec4f& yAxis, const Vec4f& normal,
                        const std::vector<int>& photos, std::size_t count, int slot)
{
    std::vector<std::vector<float>>& textures = slotTextures[static_cast<std::size_t>(slot)];
    // Grows but never shrinks, to keep the inner buffers. Entries from count onwards may hold an
    // earlier patch, so readers must stay below count.
    if (textures.size() < count)
        textures.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        if (sampleTexture(centre, xAxis, yAxis, normal, photos[k], findMatch.windowSize, textures[k]) == 0)
            normalizeTexture(textures[k]);
}

// Compares each photo with photos[0]. If that reference cannot be sampled, all costs stay 2.0, its
// own included; otherwise its own cost is 0.
void Coptim::computeCosts(const Cpatch& patch, std::vector<float>& costs, const std::vector<int>& photos, int slot,
                          int robust)
{
    costs.assign(photos.size(), 2.0f);
    if (photos.empty())
        return;
    Vec4f xAxis, yAxis;
    computePatchAxes(photos[0], patch.position, patch.normal, xAxis, yAxis);
    sampleSlot(patch.position, xAxis, yAxis, patch.normal, photos, photos.size(), slot);
    const std::vector<std::vector<float>>& textures = slotTextures[static_cast<std::size_t>(slot)];
    if (textures[0].empty())
        return;
    costs[0] = 0.0f;
    for (std::size_t k = 1; k < photos.size(); ++k) {
        if (textures[k].empty())
            continue;
        const float d = 1.0f - meanProduct(textures[0], textures[k]);
        // The robust form flattens large differences: d = 0.5 gives 0.2, d = 1 gives 0.25 and d =
        // 2 gives 2 / 7, well below the 2.0 of a failed comparison.
        costs[k] = robust ? d / (1.0f + 3.0f * d) : d;
    }
}

// Compares all pairs, so a failed photos[0] spoils only its own row and column; it still sets the
// window axes. The diagonal is 0 even for a photo without a texture.
void Coptim::computeCostMatrix(const Cpatch& patch, std::vector<std::vector<float>>& costs,
                               const std::vector<int>& photos, int slot, int robust)
{
    const std::size_t n = photos.size();
    costs.assign(n, std::vector<float>(n, 0.0f));
    if (n == 0)
        return;
    Vec4f xAxis, yAxis;
    computePatchAxes(photos[0], patch.position, patch.normal, xAxis, yAxis);
    sampleSlot(patch.position, xAxis, yAxis, patch.normal, photos, n, slot);
    const std::vector<std::vector<float>>& textures = slotTextures[static_cast<std::size_t>(slot)];
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = j + 1; k < n; ++k) {
            float value = 2.0f;
            if (!textures[j].empty() && !textures[k].empty()) {
                const float d = 1.0f - meanProduct(textures[j], textures[k]);
                value = robust ? d / (1.0f + 3.0f * d) : d;
            }
            costs[j][k] = costs[k][j] = value;
        }
}

// Returns a similarity, not a cost: the mean NCC of the first photo with the others, up to
// imageLimit photos. One failed texture fails the whole call. The failure value 2.0 lies above any
// NCC, so test for it before looking for the highest score.
double Coptim::computeMeanNCC(const Vec4f& centre, const Vec4f& normal, const std::vector<int>& photos)
{
    probeTextures.resize(photos.size());
    if (photos.size() < 2)
        return 2.0;
    Vec4f xAxis, yAxis;
    computePatchAxes(photos[0], centre, normal, xAxis, yAxis);
    const std::size_t count = std::min(photos.size(), static_cast<std::size_t>(std::max(0, findMatch.imageLimit)));
    float sum = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
        if (sampleTexture(centre, xAxis, yAxis, normal, photos[k], findMatch.windowSize, probeTextures[k]) != 0)
            return 2.0;
        normalizeTexture(probeTextures[k]);
        if (k >= 1)
            sum += meanProduct(probeTextures[0], probeTextures[k]);
    }
    if (count < 2)
        return 2.0;
    return sum / static_cast<float>(count - 1);
}

} // namespace PMVS3
