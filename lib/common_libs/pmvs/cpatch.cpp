#include "cpatch.h"

#include <algorithm>
#include <cmath>

namespace Patch
{

Cpatch::Cpatch() = default;

float Cpatch::score(float threshold) const
{
    return static_cast<float>(targetImageCount) * std::max(0.0f, ncc - threshold);
}

void tangentAxes(const PMVS3::Vec4f& z, PMVS3::Vec4f& x, PMVS3::Vec4f& y)
{
    PMVS3::Vec4f a = x;
    if (std::fabs(z[0]) > 0.5f)
        a.head<3>() << z[1], -z[0], 0.0f;
    else if (std::fabs(z[1]) > 0.5f)
        a.head<3>() << 0.0f, z[2], -z[1];
    else
        a.head<3>() << -z[2], 0.0f, z[0];
    a = PMVS3::unit(a);
    x.head<3>() = a.head<3>();
    y.head<3>() = PMVS3::cross3(z, x).head<3>();
}

const Ppatch& emptyCell()
{
    // Built on first use and never changed, so it is safe to share between
    // runs and threads.
    static const Ppatch sentinel(new Cpatch());
    return sentinel;
}

} // namespace Patch
