"""tavu at work on one function of time.

The function is u(t) = exp(-t) * sin(3 t) on [0, T] with T = 2. The demo
  1. samples u at the Lagrange nodes of a continuous piecewise cubic on 16 intervals,
  2. turns the nodal values into piecewise Legendre coefficients and evaluates them,
  3. computes the first sine and cosine ("Hilbert") coefficients of that piecewise polynomial and
     checks them against Gauss-Legendre quadrature of (2/T) * integral of u_h(t) sin/cos(...),
  4. applies the lowest-order eigenbasis transform and lists its generalized eigenvalues,
  5. computes the H^1/2 seminorm of samples of u.
Everything runs in plain Python lists: no numpy needed (this runs under PyPy).
"""
import math
import platform

import tavu

T = 2.0
N_T = 16
DEGREE = 3


def u(t):
    return math.exp(-t) * math.sin(3.0 * t)


def heading(text):
    print()
    print(text)
    print("-" * len(text))


def gauss_legendre(n):
    """Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1] (Newton on P_n)."""
    nodes, weights = [], []
    for i in range(n):
        x = math.cos(math.pi * (i + 0.75) / (n + 0.5))
        for _ in range(100):
            p0, p1 = 1.0, x
            for k in range(2, n + 1):
                p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
            dp = n * (x * p1 - p0) / (x * x - 1.0)
            step = p1 / dp
            x -= step
            if abs(step) < 1e-16:
                break
        nodes.append(x)
        weights.append(2.0 / ((1.0 - x * x) * dp * dp))
    return nodes, weights


def sparse_apply(triplets, vector, n_rows):
    rows, cols, values = triplets
    out = [0.0] * n_rows
    for r, c, v in zip(rows, cols, values):
        out[r] += v * vector[c]
    return out


def main():
    print(f"tavu on {platform.python_implementation()} {platform.python_version()}")
    print(f"u(t) = exp(-t) sin(3t) on [0, {T}], {N_T} intervals, degree {DEGREE}")
    print(f"sum_as_string(2, 3) = {tavu.sum_as_string(2, 3)!r}")

    # 1. Lagrange nodes and nodal values.
    nodes = tavu.get_lagrange_points(DEGREE, N_T, T)
    nodal = [u(t) for t in nodes]
    heading("1. Lagrange nodes (first interval)")
    print("  " + ", ".join(f"{t:.4f}" for t in nodes[: DEGREE + 1]) + f"   ... {len(nodes)} nodes in all")

    # 2. Legendre coefficients (degree-major: coefficient of P_k on interval i at i + n_t*k).
    conversion = tavu.lagrange_to_legendre_basis_transformation(DEGREE, N_T)
    legendre = sparse_apply(conversion, nodal, N_T * (DEGREE + 1))
    basis = tavu.LegendreBasis(DEGREE, N_T, T)
    evaluator = tavu.LegendreBasisEvaluator(DEGREE, N_T, T)
    evaluator.set_dofs(legendre)
    heading("2. Piecewise Legendre form: u_h(t) against u(t)")
    print("  {:>6} {:>13} {:>13} {:>10} {:>12} {:>12}".format("t", "u(t)", "u_h(t)", "|error|", "u_h'(t)", "u'(t)"))
    for t in [0.05, 0.3, 0.77, 1.3, 1.9, 1.99]:
        exact = u(t)
        exact_d = math.exp(-t) * (3.0 * math.cos(3.0 * t) - math.sin(3.0 * t))
        value = basis.evaluate_at(t, legendre)
        assert value == evaluator.evaluate_at(t)
        derivative = evaluator.evaluate_derivative_at(t)
        print(f"  {t:6.2f} {exact:13.9f} {value:13.9f} {abs(value - exact):10.2e} {derivative:12.6f} {exact_d:12.6f}")

    # 3. Sine and cosine coefficients, with a quadrature check of (2/T) * int u_h(t) phi_k(t) dt.
    n_modes = 8
    sine = tavu.LegendreToHilbertBasis(n_modes, N_T, DEGREE, "sine")
    cosine = tavu.LegendreToHilbertBasis(n_modes, N_T, DEGREE, "cosine")
    sin_coeffs = sine.apply(legendre)
    cos_coeffs = cosine.apply(legendre)
    from_nodes = tavu.compute_sine_base_coefficients(n_modes, nodal, N_T, DEGREE, T)
    assert from_nodes == sin_coeffs  # the same numbers, bit for bit
    x_q, w_q = gauss_legendre(12)
    h = T / N_T

    def quadrature(k, trig):
        total = 0.0
        for i in range(N_T):
            for x, w in zip(x_q, w_q):
                t = i * h + (x + 1.0) * h / 2.0
                total += w * h / 2.0 * basis.evaluate_at(t, legendre) * trig((k + 0.5) * math.pi * t / T)
        return 2.0 / T * total

    heading("3. Hilbert basis coefficients of u_h")
    print(f"  {'k':>2} {'sine':>15} {'quadrature':>15} {'cosine':>15} {'quadrature':>15}")
    worst = 0.0
    for k in range(n_modes):
        qs, qc = quadrature(k, math.sin), quadrature(k, math.cos)
        worst = max(worst, abs(qs - sin_coeffs[k]), abs(qc - cos_coeffs[k]))
        print(f"  {k:2d} {sin_coeffs[k]:15.11f} {qs:15.11f} {cos_coeffs[k]:15.11f} {qc:15.11f}")
    print(f"  largest difference to quadrature: {worst:.1e}")
    piecewise_constant = tavu.compute_sine_base_coefficients_pw_constants(4, [u((i + 0.5) * h) for i in range(N_T)], N_T)
    print("  piecewise constant (midpoint values) sine coefficients: " + ", ".join(f"{c:.6f}" for c in piecewise_constant))

    # 4. Lowest-order eigenbasis transform and generalized eigenvalues.
    eigen = tavu.EigenBasisTransformLowestOrder(N_T, T)
    midpoints = [u((i + 0.5) * h) for i in range(N_T)]
    forward = eigen.forward_transform(midpoints)
    back = eigen.inverse_transform(forward)
    round_trip = max(abs(a - b) for a, b in zip(back, midpoints))
    eigenvalues = eigen.get_generalized_eigenvalues(64)
    assert eigenvalues[3] == eigen.get_generalized_eigenvalue(3, 64)
    heading("4. Eigenbasis transform (DST-II / DST-III) and generalized eigenvalues (64 terms)")
    print(f"  inverse(forward(v)) differs from v by at most {round_trip:.1e}")
    print(f"  {'l':>3} {'forward(v)_l':>14} {'lambda_l':>14}")
    for l in [0, 1, 2, 3, N_T // 2, N_T - 1]:
        print(f"  {l:3d} {forward[l]:14.8f} {eigenvalues[l]:14.8f}")
    # Applying the preconditioner: divide by the eigenvalues in the eigenbasis, transform back.
    preconditioned = eigen.inverse_transform([f / lam for f, lam in zip(forward, eigenvalues)])
    print("  preconditioned v = inverse(forward(v)_l / lambda_l): "
          + ", ".join(f"{p:.5f}" for p in preconditioned[:4]) + ", ...")

    # 5. H^1/2 seminorm of samples, converging as the sampling gets finer.
    heading("5. H^1/2 seminorm of N samples u((n + 1/2) T / N)")
    for n in [16, 256, 4096, 65536]:
        samples = [u((i + 0.5) * T / n) for i in range(n)]
        print(f"  N = {n:6d}: {tavu.h12_seminorm(samples):.10f}")


if __name__ == "__main__":
    main()
