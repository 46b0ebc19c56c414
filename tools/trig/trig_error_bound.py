#!/usr/bin/env python3
"""Error bound of the fast path of src/math/trig/trig.cpp (needs mpmath).

1. The polynomials' own errors on |r| <= pi/64 (1 + 2^-28), with the coefficients as the
   doubles in trig.cpp: sin r relative, cos r - 1 absolute, on a fine grid (both errors are
   smooth with a few extrema, so the grid maximum is the maximum to a small margin).
2. Every rounding of y = (sa + ca r) + (ca r z sp + sa z cp), for each table entry j and 256
   intervals of r (geometric ones towards r = 0 where sa = 0), with and without fused
   multiply-add: each operation adds at most 2^-53 times the largest magnitude of its result;
   the table entries carry their own rounding, and a relative error eps_r of r enters through
   the derivative. The result is the largest error of y relative to the smallest |sin(a + r)|
   on the interval.

3. The two-step reduction without fused multiply-add below 2^10, r = (x - n kP1) - n kQ2: the
   first difference is exact, so r's error is n (pi/32 - kP1 - kQ2), the rounding of n kQ2 and
   the rounding of the last difference. For each n only the two floats next to n pi/32 can
   give the smallest |r|, so the largest relative error of r over every float below 2^10 is
   found exactly, with n kQ2 rounded as a double. It must stay below EPS_R.

trig.cpp needs the bound below 2^-49 (16 units in the last place of y, its kWindow).
"""
import math
from fractions import Fraction

from mpmath import cos, mp, mpf, pi, sin

mp.prec = 120
U = 2.0 ** -53
R = float(pi / 64) * (1 + 2.0 ** -28)
EPS_R = 2.0 ** -51  # relative error of the reduced argument, every reduction
P1 = float.fromhex("0x1.921fb544p-4")
Q2 = float.fromhex("0x1.0b4611a626331p-38")
TWO_STEP_BOUND = 2 ** 10
S = [float.fromhex(h) for h in ("-0x1.5555555555456p-3", "0x1.1111110745b90p-7", "-0x1.a01328a0e50a4p-13")]
C = [float.fromhex(h) for h in ("0x1.55555549e783bp-5", "-0x1.6c10814db1335p-10")]


def approximation_errors(n=6000):
    rs, cs = mpf(0), mpf(0)
    for i in range(1, n + 1):
        r = mpf(R) * i / n
        z = r * r
        sinr = r + r * z * (S[0] + z * (S[1] + z * S[2]))
        cosm1 = z * (mpf(-0.5) + z * (C[0] + z * C[1]))
        rs = max(rs, abs(sinr - sin(r)) / sin(r))
        cs = max(cs, abs(cosm1 - (cos(r) - 1)))
    return float(rs), float(cs)


def two_step_reduction_error():
    """The largest relative error of r = (x - n kP1) - n kQ2 over the floats 0 < x < 2^10 with n > 0
    (n = 0 leaves r = x; negative x mirror positive ones), and where it occurs."""
    pi32 = Fraction(int(mpf(pi) * 2 ** 115), 2 ** 120)  # pi/32 within 2^-119
    constant_error = abs(pi32 - Fraction(P1) - Fraction(Q2)) + Fraction(1, 2 ** 119)
    worst = (Fraction(0), 0, 0.0)
    n = 1
    while n * pi32 < TWO_STEP_BOUND:
        a = n * pi32
        exponent = math.frexp(float(a))[1]  # 2^(exponent - 1) <= a < 2^exponent, once corrected
        if Fraction(2) ** (exponent - 1) > a:
            exponent -= 1
        spacing = Fraction(2) ** (exponent - 24)  # of the floats next to a
        below = (a // spacing) * spacing
        # Everything but the last rounding, which adds at most 2^-53 of |r| + e.
        e = n * constant_error + abs(Fraction(n * Q2) - n * Fraction(Q2))
        for x in (below, below + spacing):
            if 0 < x < TWO_STEP_BOUND:
                rel = e / abs(x - a)
                rel += (1 + rel) * Fraction(1, 2 ** 53)
                if rel > worst[0]:
                    worst = (rel, n, float(x))
        n += 1
    return float(worst[0]), worst[1], worst[2]


class Value:
    """An interval [lo, hi] of exact values and a bound e of the computed value's error."""

    def __init__(self, lo, hi, e=0.0):
        self.lo, self.hi, self.e = lo, hi, e

    def magnitude(self):
        return max(abs(self.lo), abs(self.hi))

    def exact(self):  # 0 or +-1 without error: operations with it do not round
        return self.e == 0 and self.lo == self.hi and self.lo in (0.0, 1.0, -1.0)


def rounded(v):
    v.e += U * (v.magnitude() + v.e)
    return v


def mul(a, b, rnd=True):
    p = [a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi]
    v = Value(min(p), max(p), a.magnitude() * b.e + b.magnitude() * a.e + a.e * b.e)
    return rounded(v) if rnd and not (a.exact() or b.exact()) else v


def add(a, b):
    v = Value(a.lo + b.lo, a.hi + b.hi, a.e + b.e)
    return v if (a.exact() and a.lo == 0) or (b.exact() and b.lo == 0) else rounded(v)


def mul_add(a, b, c, fused):  # a * b + c
    return add(mul(a, b, not fused), c)


def square(a):
    lo = 0.0 if a.lo <= 0 <= a.hi else min(a.lo * a.lo, a.hi * a.hi)
    return rounded(Value(lo, max(a.lo * a.lo, a.hi * a.hi), 2 * a.magnitude() * a.e + a.e * a.e))


def const(c):
    return Value(c, c)


def table_entry(j):
    if j % 16 == 0:
        return [0.0, 1.0, 0.0, -1.0][j // 16], [1.0, 0.0, -1.0, 0.0][j // 16], 0.0
    return float(sin(j * pi / 32)), float(cos(j * pi / 32)), U


def relative_error(j, rlo, rhi, fused, approx_s, approx_c):
    sa_, ca_, table_error = table_entry(j)
    sa = Value(sa_, sa_, table_error * abs(sa_))
    ca = Value(ca_, ca_, table_error * abs(ca_))
    r = Value(rlo, rhi)
    z = square(r)
    z2 = square(z)
    sp = mul_add(z2, const(S[2]), mul_add(z, const(S[1]), const(S[0]), fused), fused)
    cp = mul_add(z2, const(C[1]), mul_add(z, const(C[0]), const(-0.5), fused), fused)
    car = mul(ca, r)
    tail = mul_add(mul(car, z), sp, mul(mul(sa, z), cp), fused)
    # The polynomials' errors: ca * sin r * (relative error) and sa * (absolute error).
    tail.e += approx_s * abs(ca_) * max(abs(rlo), abs(rhi)) + approx_c * abs(sa_)
    y = add(add(sa, car), tail)
    exact = [abs(float(sin(j * pi / 32 + rlo + (rhi - rlo) * i / 16))) for i in range(17)]
    from_r = max(abs(math.cos(j * math.pi / 32 + v)) * abs(v) for v in (rlo, rhi)) * EPS_R
    return (y.e + from_r) / (min(exact) * (1 - 1e-3))


def intervals(j, n=256):
    if j % 32 != 0:
        return [(-R + 2 * R * i / n, -R + 2 * R * (i + 1) / n) for i in range(n)]
    out = []  # y ~ +-r: relative error at every scale of r
    for k in range(60):
        for i in range(32):
            lo, hi = R * 2.0 ** -(k + 1) * (1 + i / 32), R * 2.0 ** -(k + 1) * (1 + (i + 1) / 32)
            out += [(lo, hi), (-hi, -lo)]
    return out


def main():
    eps, n, x = two_step_reduction_error()
    print("two-step reduction below 2^10: relative error of r below 2^%.2f (worst at n = %d, x = %s)"
          % (math.log2(eps), n, x.hex()))
    assert eps < EPS_R
    approx_s, approx_c = approximation_errors()
    print("sin r relative error 2^%.2f, cos r - 1 absolute error 2^%.2f" % (math.log2(approx_s), math.log2(approx_c)))
    # Bound them from above by a tenth of a bit for the grid.
    approx_s, approx_c = approx_s * 2 ** 0.1, approx_c * 2 ** 0.1
    for fused in (False, True):
        worst, where = 0.0, None
        for j in range(64):
            for lo, hi in intervals(j):
                e = relative_error(j, lo, hi, fused, approx_s, approx_c)
                if e > worst:
                    worst, where = e, (j, lo)
        print("%-22s relative error of y below 2^%.2f (worst at j = %d, r = %.4g), %.1f units"
              % ("fused multiply-add:" if fused else "separate operations:", math.log2(worst), where[0], where[1],
                 worst * 2 ** 53))


if __name__ == "__main__":
    main()
