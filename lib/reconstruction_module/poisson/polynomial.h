#ifndef HV_POISSON_POLYNOMIAL_H
#define HV_POISSON_POLYNOMIAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace hv
{
namespace poisson
{

// Polynomial of degree N in one real variable: c0 + c1 x + ... + cN x^N, in
// 64-bit reals. A plain value type; every operation is exact up to rounding.
template <int N> struct Polynomial {
    double coefficients[N + 1] = {};

    double operator()(double x) const
    {
        double v = 0;
        for (int k = N; k >= 0; --k)
            v = v * x + coefficients[k];
        return v;
    }

    // Antiderivative with constant term 0.
    Polynomial<N + 1> antiderivative() const
    {
        Polynomial<N + 1> q;
        for (int k = 0; k <= N; ++k)
            q.coefficients[k + 1] = coefficients[k] / (k + 1);
        return q;
    }

    Polynomial<(N > 0 ? N - 1 : 0)> derivative() const
    {
        Polynomial<(N > 0 ? N - 1 : 0)> q;
        for (int k = 1; k <= N; ++k)
            q.coefficients[k - 1] = coefficients[k] * k;
        return q;
    }

    double integral(double a, double b) const
    {
        const Polynomial<N + 1> p = antiderivative();
        return p(b) - p(a);
    }

    // q(x) = p(x - t), re-expanded by the binomial theorem.
    Polynomial shifted(double t) const
    {
        Polynomial q;
        for (int k = 0; k <= N; ++k) {
            double binom = 1;
            double power = 1;
            // (x - t)^k = sum_j C(k, j) x^j (-t)^(k - j)
            for (int j = k; j >= 0; --j) {
                q.coefficients[j] += coefficients[k] * binom * power;
                binom = binom * j / (k - j + 1);
                power *= -t;
            }
        }
        return q;
    }

    // q(x) = p(x / s).
    Polynomial scaled(double s) const
    {
        Polynomial q;
        double f = 1;
        for (int k = 0; k <= N; ++k) {
            q.coefficients[k] = coefficients[k] / f;
            f *= s;
        }
        return q;
    }

    template <int M> Polynomial<N + M> operator*(const Polynomial<M>& o) const
    {
        Polynomial<N + M> q;
        for (int i = 0; i <= N; ++i)
            for (int j = 0; j <= M; ++j)
                q.coefficients[i + j] += coefficients[i] * o.coefficients[j];
        return q;
    }

    Polynomial& operator+=(const Polynomial& o)
    {
        for (int k = 0; k <= N; ++k)
            coefficients[k] += o.coefficients[k];
        return *this;
    }
    Polynomial operator*(double s) const
    {
        Polynomial q = *this;
        for (double& c : q.coefficients)
            c *= s;
        return q;
    }
    Polynomial operator/(double s) const
    {
        Polynomial q = *this;
        for (double& c : q.coefficients)
            c /= s;
        return q;
    }
    Polynomial operator-() const { return *this * -1.0; }

    // Copies the coefficients up to the smaller degree; the rest stay 0.
    template <int M> static Polynomial from(const Polynomial<M>& o)
    {
        Polynomial q;
        for (int k = 0; k <= std::min(N, M); ++k)
            q.coefficients[k] = o.coefficients[k];
        return q;
    }
};

// A polynomial switched on for every argument strictly greater than start.
template <int N> struct PolynomialTerm {
    Polynomial<N> polynomial;
    double start = 0;
};

// Sum of switched-on polynomials: the value at t is the sum of the terms whose
// start lies below t, so (p at s) followed by (-p at u) is p on (s, u].
// Normal form: terms sorted by start, no two with the same start.
template <int N> class PiecewisePolynomial
{
public:
    std::vector<PolynomialTerm<N>> terms;

    std::size_t size() const { return terms.size(); }

    // Assigning from another degree copies the starts and the coefficients up to
    // the smaller degree (a lower target drops the top coefficients).
    template <int M> static PiecewisePolynomial from(const PiecewisePolynomial<M>& o)
    {
        PiecewisePolynomial q;
        q.terms.resize(o.terms.size());
        for (std::size_t i = 0; i < o.terms.size(); ++i) {
            q.terms[i].start = o.terms[i].start;
            q.terms[i].polynomial = Polynomial<N>::from(o.terms[i].polynomial);
        }
        return q;
    }

    // Replaces the content by the normal form of the given terms.
    void normalise(std::vector<PolynomialTerm<N>> list)
    {
        std::sort(list.begin(), list.end(),
                  [](const PolynomialTerm<N>& a, const PolynomialTerm<N>& b) { return a.start < b.start; });
        terms.clear();
        terms.reserve(list.size());
        for (const PolynomialTerm<N>& t : list) {
            if (terms.empty() || terms.back().start != t.start)
                terms.push_back(t);
            else
                terms.back().polynomial += t.polynomial;
        }
        terms.shrink_to_fit();
    }

    double evaluate(double t) const
    {
        double v = 0;
        for (const PolynomialTerm<N>& term : terms) {
            if (term.start < t)
                v += term.polynomial(t);
            else
                break;
        }
        return v;
    }

    double integral(double a, double b) const
    {
        double sign = 1;
        if (a > b) {
            std::swap(a, b);
            sign = -1;
        }
        double s = 0;
        for (const PolynomialTerm<N>& term : terms) {
            if (term.start >= b)
                break;
            s += term.polynomial.integral(std::max(a, term.start), b);
        }
        return s * sign;
    }

    PiecewisePolynomial scaled(double s) const
    {
        PiecewisePolynomial q = *this;
        for (PolynomialTerm<N>& t : q.terms) {
            t.start *= s;
            t.polynomial = t.polynomial.scaled(s);
        }
        return q;
    }

    PiecewisePolynomial shifted(double t) const
    {
        PiecewisePolynomial q = *this;
        for (PolynomialTerm<N>& term : q.terms) {
            term.start += t;
            term.polynomial = term.polynomial.shifted(t);
        }
        return q;
    }

    PiecewisePolynomial<(N > 0 ? N - 1 : 0)> derivative() const
    {
        PiecewisePolynomial<(N > 0 ? N - 1 : 0)> q;
        q.terms.resize(terms.size());
        for (std::size_t i = 0; i < terms.size(); ++i) {
            q.terms[i].start = terms[i].start;
            q.terms[i].polynomial = terms[i].polynomial.derivative();
        }
        return q;
    }

    template <int M> PiecewisePolynomial<N + M> product(const PiecewisePolynomial<M>& o) const
    {
        std::vector<PolynomialTerm<N + M>> list;
        list.reserve(terms.size() * o.terms.size());
        for (const PolynomialTerm<N>& a : terms)
            for (const PolynomialTerm<M>& b : o.terms)
                list.push_back({a.polynomial * b.polynomial, std::max(a.start, b.start)});
        PiecewisePolynomial<N + M> q;
        q.normalise(std::move(list));
        return q;
    }

    PiecewisePolynomial operator*(double s) const
    {
        PiecewisePolynomial q = *this;
        for (PolynomialTerm<N>& t : q.terms)
            t.polynomial = t.polynomial * s;
        return q;
    }
    PiecewisePolynomial operator/(double s) const
    {
        PiecewisePolynomial q = *this;
        for (PolynomialTerm<N>& t : q.terms)
            t.polynomial = t.polynomial / s;
        return q;
    }

    // Normalised moving average (1/2r) * integral over [t - r, t + r].
    PiecewisePolynomial<N + 1> boxSmoothed(double r) const
    {
        std::vector<PolynomialTerm<N + 1>> list;
        list.reserve(2 * terms.size());
        for (const PolynomialTerm<N>& t : terms) {
            Polynomial<N + 1> p = t.polynomial.antiderivative();
            p.coefficients[0] -= p(t.start);
            list.push_back({p.shifted(-r), t.start - r});
            list.push_back({-p.shifted(r), t.start + r});
        }
        PiecewisePolynomial<N + 1> q;
        q.normalise(std::move(list));
        return q / (2 * r);
    }

    // 1 on (-w, w], 0 elsewhere (degree 0 only).
    static PiecewisePolynomial box(double w)
    {
        PiecewisePolynomial q;
        q.terms.resize(2);
        q.terms[0].start = -w;
        q.terms[0].polynomial.coefficients[0] = 1;
        q.terms[1].start = w;
        q.terms[1].polynomial.coefficients[0] = -1;
        return q;
    }

    // The B-spline of degree N (1 or 2): the box of half-width 0.5 smoothed
    // N times, the last time with radius r.
    static PiecewisePolynomial bSpline(double r)
    {
        static_assert(N == 1 || N == 2, "B-splines of degree 1 and 2 only");
        if constexpr (N == 1)
            return PiecewisePolynomial<0>::box(0.5).boxSmoothed(r);
        else
            return PiecewisePolynomial<1>::bSpline(0.5).boxSmoothed(r);
    }
};

} // namespace poisson
} // namespace hv

#endif
