#ifndef GEOMETRY2D_H
#define GEOMETRY2D_H

#include "utility2d_export.h"

namespace cv
{
template <typename T> class Point_;
typedef Point_<float> Point2f;
} // namespace cv

// Small 2D geometry shared by the hull, masking and texturing code. Double
// points are arrays of which the first two values (x, y) are used.
//
// The line through A and B is P(t) = t*A + (1 - t)*B (t = 1 at A), the line
// through F and G is Q(s) = s*F + (1 - s)*G (s = 1 at F). Parallel lines give
// infinite or undefined parameters; they are not tested for.

// Meeting point of the lines AB and FG, in float: out[0] = t, out[1] = s.
// Returns t.
HVUTILITY2D_EXPORT float intersectLines2D(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& f,
                                          const cv::Point2f& g, float* out);

// Meeting point of the lines AB and FG: writes Q(s) to point (x, y) and
// returns s. The differences are formed in double and s computed in float.
HVUTILITY2D_EXPORT float intersectLineSegment(const double* a, const double* b, const double* f, const double* g,
                                              double* point);

// As intersectLineSegment, and also gives both line parameters.
HVUTILITY2D_EXPORT void intersectLineSegmentParams(const double* a, const double* b, const double* f, const double* g,
                                                   double* point, float& t, float& s);

// Parameter tau at which the ray O + tau*R meets the line F + sigma*E (x and
// y only).
HVUTILITY2D_EXPORT double rayLineIntersection(const double* o, const double* r, const double* f, const double* e);

// Area of a triangle by Heron's formula (0 for a degenerate triangle).
HVUTILITY2D_EXPORT double triangleArea(const cv::Point2f& p0, const cv::Point2f& p1, const cv::Point2f& p2);

#endif
