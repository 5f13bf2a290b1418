/*
 * Builds the synthetic camera and image data that the engine tests start from. The random numbers
 * come from the caller's generator, so the result depends on its state and on the order of calls.
 * Image filling draws the unmatched keys first and the shuffle afterwards.
 */
#include "scenesupport.h"

#include "calibration_module_bundler/src/sfmrandom.h"

#include <numeric>
#include <utility>

namespace sfmtest
{

double Uniform(SfmRandom& rng, double lo, double hi)
{
    return lo + (hi - lo) * rng.uniformReal();
}

CameraParams LookAtOrigin(const v3_t& c, double focal)
{
    CameraParams cam;
    camera_params_init(&cam);
    // The camera looks along its -z axis, so +z points from the origin to the camera.
    const v3_t z = v3_scale(1.0 / v3_norm(c), c);
    const v3_t up = v3_new(0.0, 1.0, 0.0);
    v3_t x;
    // The centre must not be the origin or lie on the y axis, where this product is zero and the
    // scaling below divides by zero. A centre of (0, 0, 5) gives the identity rotation.
    vector_cross_product(up.p, z.p, x.p);
    x = v3_scale(1.0 / v3_norm(x), x);
    v3_t y;
    vector_cross_product(z.p, x.p, y.p);
    for (int k = 0; k < 3; ++k) {
        cam.rotation[k] = x.p[k];
        cam.rotation[3 + k] = y.p[k];
        cam.rotation[6 + k] = z.p[k];
        cam.position[k] = c.p[k];
    }
    cam.focal = focal;
    return cam;
}

std::vector<int> FillImageKeys(SfmImageRecord& rec, SfmRandom& rng, std::vector<Keypoint> keys, std::vector<int> owner,
                               int extra_keys, int width, int height, double focal)
{
    rec.width = width;
    rec.height = height;
    rec.keys_loaded = true;
    rec.has_focal_estimate = true;
    rec.focal_estimate = focal;

    for (int e = 0; e < extra_keys; ++e) {
        // Key coordinates are relative to the image centre, so a width of 640 gives x from -320 to
        // 320.
        keys.emplace_back(static_cast<float>(Uniform(rng, -width / 2.0, width / 2.0)),
                          static_cast<float>(Uniform(rng, -height / 2.0, height / 2.0)));
        owner.push_back(-1);
    }
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t k = order.size(); k > 1; --k)
        std::swap(order[k - 1], order[static_cast<std::size_t>(rng.uniformIndex(static_cast<int>(k)))]);
    std::vector<int> pointOfKey;
    pointOfKey.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Keys are appended, so rec must arrive without keys for the returned indices to match.
        rec.keys.push_back(keys[static_cast<std::size_t>(order[k])]);
        pointOfKey.push_back(owner[static_cast<std::size_t>(order[k])]);
    }
    return pointOfKey;
}

} // namespace sfmtest
