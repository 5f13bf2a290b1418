/*
 * Turns synthetic cameras and world points into the arguments that load_calibration takes.
 * Projection gives centred, y-up positions, which are stored as views and later converted to
 * top-left pixel positions together with the camera matrices. Views refer to cameras by index, so
 * cameras must be filled before points are added and keep their order afterwards.
 */
#include "engineemulator.h"

#include "hvcamera/calibrationinfo.h"

#include <cmath>

namespace morvex::testkit
{

Eigen::Vector2d EngineEmulator::project(int c, const Eigen::Vector3d& X) const
{
    const Camera& cam = cameras[c];
    const Eigen::Vector3d p = cam.Rb * (X - cam.Cb);
    // Points in front of the camera have negative z, and the minus sign undoes that: f = 1000 and
    // p = (0.1, 0.2, -2) give u = 50 and v = 100.
    double u = -cam.f * p.x() / p.z();
    double v = -cam.f * p.y() / p.z();
    const double rho = (u * u + v * v) / (cam.f * cam.f);
    // rho is the squared radius in units of the focal length: a radius of 100 at f = 1000 gives
    // 0.01, and k1 = -0.1 then scales by about 0.999.
    const double factor = 1.0 + cam.k1 * rho + cam.k2 * rho * rho;
    return Eigen::Vector2d(u * factor, v * factor);
}

void EngineEmulator::addObservedPoint(const Eigen::Vector3d& X, const std::vector<int>& cams)
{
    Point p;
    p.X = X;
    for (int c : cams) {
        const Eigen::Vector2d e = project(c, X);
        p.views.push_back({c, e.x(), e.y()});
    }
    // Fractional values exercise the rounding in buildHandOver, which makes them 10, 255 and 128.
    p.colour[0] = 10.4;
    p.colour[1] = 254.5;
    p.colour[2] = 128.0;
    points.push_back(p);
}

Eigen::Vector2d EngineEmulator::toPixel(const Camera& cam, const Eigen::Vector2d& engine)
{
    return Eigen::Vector2d(0.5 * cam.width + engine.x(), 0.5 * cam.height - engine.y());
}

EngineEmulator::HandOver EngineEmulator::buildHandOver() const
{
    HandOver h;
    h.k = static_cast<int>(cameras.size());
    for (int c = 0; c < h.k; ++c) {
        const Camera& cam = cameras[c];
        h.names.push_back(c < static_cast<int>(names.size()) ? names[c] : "image" + std::to_string(c) + ".jpg");
        h.K.push_back({cam.f, 0, 0.5 * cam.width, 0, cam.f, 0.5 * cam.height, 0, 0, 1});
        // R = R_b with its first row negated; t = t_b (= -R_b C_b) with its first component negated.
        std::vector<double> R(9);
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                R[3 * r + q] = (r == 0 ? -1.0 : 1.0) * cam.Rb(r, q);
        const Eigen::Vector3d tb = -cam.Rb * cam.Cb;
        h.R.push_back(R);
        h.t.push_back({-tb.x(), tb.y(), tb.z()});
        h.dist.push_back({cam.k1, cam.k2, 0, 0, 0});
    }
    // These pointers refer to h's own rows, so they are taken once the rows are complete. Moving h
    // keeps them valid, but a copy would still point into the source.
    for (int c = 0; c < h.k; ++c) {
        h.Rp.push_back(h.R[c].data());
        h.tp.push_back(h.t[c].data());
        h.Kp.push_back(h.K[c].data());
        h.distp.push_back(h.dist[c].data());
    }
    for (const Point& p : points) {
        // Points without views are left out of every list and of m, so m can be smaller than
        // points.size().
        if (p.views.empty())
            continue;
        h.objectPoints.insert(h.objectPoints.end(), {p.X.x(), p.X.y(), p.X.z()});
        std::vector<double> pos;
        std::vector<int> cams;
        for (const View& v : p.views) {
            const Camera& cam = cameras[v.camera];
            cams.push_back(v.camera);
            // Integer half sizes, sums in single precision, widened to double.
            const float u = static_cast<float>(cam.width / 2) + static_cast<float>(v.x);
            // Integer halving drops the half pixel of odd sizes: a height of 481 gives 240 here,
            // but 240.5 in K and toPixel.
            const float w = static_cast<float>(cam.height / 2) - static_cast<float>(v.y);
            pos.push_back(static_cast<double>(u));
            pos.push_back(static_cast<double>(w));
        }
        h.imagePositions.push_back(pos);
        h.cameraLists.push_back(cams);
        h.viewCounts.push_back(static_cast<int>(p.views.size()));
        for (double col : p.colour)
            h.colours.push_back(static_cast<unsigned char>(std::lround(col)));
        ++h.m;
    }
    return h;
}

bool EngineEmulator::handOver(Calibration_Info& calibration) const
{
    // h must live through the call, since the pointer arrays refer to its storage.
    HandOver h = buildHandOver();
    return calibration.load_calibration(h.names, h.k, h.m, h.Rp.data(), h.tp.data(), h.Kp.data(), h.distp.data(), 5,
                                        h.objectPoints, h.imagePositions, h.viewCounts, h.cameraLists, h.colours);
}

} // namespace morvex::testkit
