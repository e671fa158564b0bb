/*
 * Finds the exact sign of orientation determinants by keeping each rounding error as a further
 * term of a sum. two_sum and two_product give a rounded result and its error; grow, scale, add and
 * multiply carry such terms through longer sums and products, and sign reads the answer from the
 * largest one. The plane test goes straight to this arithmetic, as orient_plane_exact has already
 * tried the filter, while the line test filters for itself first.
 */
#include "plexa-core/boolean/orient.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace plexa {

namespace {

// A number as a sum of non-overlapping doubles, smallest first, with zeros dropped. Sums and
// products of the few terms an orientation needs stay within the fixed capacity.
struct Expansion {
    // The plane test sets the size: a difference has 2 terms, a product of two has 8, det2 has 16,
    // and that times a difference has 64. Three of those add up to 192.
    std::array<double, 192> e;
    std::size_t n = 0;
};

void two_sum(double a, double b, double& x, double& y) {
    // The order of the operations matters, and algebraic simplification would turn y into 0. For a
    // = 1 and b = 2^-60, x is 1 and y is 2^-60; neither argument has to be the larger.
    x = a + b;
    const double bv = x - a, av = x - bv;
    y = (a - av) + (b - bv);
}

void split(double a, double& hi, double& lo) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double c = splitter * a, big = c - a;
    // Each half has at most 26 significant bits, so a product of two halves fits a double without
    // rounding.
    hi = c - big;
    lo = a - hi;
}

void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    const double err1 = x - ahi * bhi, err2 = err1 - alo * bhi, err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

// h = e + b (Shewchuk's grow-expansion, zeros eliminated).
void grow(const Expansion& e, double b, Expansion& h) {
    h.n = 0;
    double q = b;
    for (std::size_t i = 0; i < e.n; ++i) {
        double sum, err;
        two_sum(q, e.e[i], sum, err);
        q = sum;
        if (err != 0.0) h.e[h.n++] = err;
    }
    // A sum that cancels completely, such as 1 grown by -1, is kept as a single zero term.
    if (q != 0.0 || h.n == 0) h.e[h.n++] = q;
}

// h = e + f.
void add(const Expansion& e, const Expansion& f, Expansion& h) {
    // Working on copies lets h be the same object as e or f.
    Expansion a = e, b;
    for (std::size_t i = 0; i < f.n; ++i) {
        grow(a, f.e[i], b);
        a = b;
    }
    h = a;
}

// h = e · b (Shewchuk's scale-expansion, zeros eliminated).
void scale(const Expansion& e, double b, Expansion& h) {
    h.n = 0;
    if (e.n == 0) return;
    double q, hh;
    two_product(e.e[0], b, q, hh);
    if (hh != 0.0) h.e[h.n++] = hh;
    for (std::size_t i = 1; i < e.n; ++i) {
        double p1, p0, sum;
        two_product(e.e[i], b, p1, p0);
        two_sum(q, p0, sum, hh);
        if (hh != 0.0) h.e[h.n++] = hh;
        two_sum(p1, sum, q, hh);
        if (hh != 0.0) h.e[h.n++] = hh;
    }
    if (q != 0.0 || h.n == 0) h.e[h.n++] = q;
}

void multiply(const Expansion& e, const Expansion& f, Expansion& h) {
    Expansion acc, term, next;
    for (std::size_t i = 0; i < f.n; ++i) {
        scale(e, f.e[i], term);
        add(acc, term, next);
        acc = next;
    }
    h = acc;
}

Expansion difference(double a, double b) {
    Expansion d;
    double x, y;
    two_sum(a, -b, x, y);
    if (y != 0.0) d.e[d.n++] = y;
    d.e[d.n++] = x;
    return d;
}

Expansion negated(Expansion e) {
    for (std::size_t i = 0; i < e.n; ++i) e.e[i] = -e.e[i];
    return e;
}

int sign(const Expansion& e) {
    // The terms do not overlap and grow in size, so the smaller ones together cannot outweigh the
    // last nonzero one.
    for (std::size_t i = e.n; i-- > 0;)
        if (e.e[i] != 0.0) return e.e[i] > 0 ? 1 : -1;
    return 0;
}

// x1 · y2 - x2 · y1.
Expansion det2(const Expansion& x1, const Expansion& y2, const Expansion& x2, const Expansion& y1) {
    Expansion m1, m2, out;
    multiply(x1, y2, m1);
    multiply(x2, y1, m2);
    add(m1, negated(m2), out);
    return out;
}

} // namespace

int orient_plane_exact_sign(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p) {
    // (a - p) · ((b - p) × (c - p)), each difference exact as two terms.
    const Expansion adx = difference(a[0], p[0]), ady = difference(a[1], p[1]), adz = difference(a[2], p[2]);
    const Expansion bdx = difference(b[0], p[0]), bdy = difference(b[1], p[1]), bdz = difference(b[2], p[2]);
    const Expansion cdx = difference(c[0], p[0]), cdy = difference(c[1], p[1]), cdz = difference(c[2], p[2]);
    Expansion t1, t2, t3, s12, det;
    multiply(adz, det2(bdx, cdy, cdx, bdy), t1);
    multiply(bdz, det2(cdx, ady, adx, cdy), t2);
    multiply(cdz, det2(adx, bdy, bdx, ady), t3);
    add(t1, t2, s12);
    add(s12, t3, det);
    // The determinant is negative on the normal's side. For a = (0,0,0), b = (1,0,0), c = (0,1,0)
    // and p = (0,0,1) it is -1, so the result is +1.
    return -sign(det);
}

int orient_line_exact(double ax, double ay, double bx, double by, double cx, double cy) {
    const double l = (bx - ax) * (cy - ay), r = (by - ay) * (cx - ax);
    const double det = l - r;
    constexpr double eps = 1.1102230246251565e-16;
    const double bound = (3.0 + 16.0 * eps) * eps * (std::abs(l) + std::abs(r));
    if (det > bound) return 1;
    if (det < -bound) return -1;
    // This starts again from the coordinates, because l and r were built from differences that may
    // already be rounded.
    const Expansion bax = difference(bx, ax), cay = difference(cy, ay), bay = difference(by, ay), cax = difference(cx, ax);
    return sign(det2(bax, cay, bay, cax));
}

} // namespace plexa
