#include "transformations/degree_dependent_transformations.hpp"

#include "panic.hpp"

#include <vector>

namespace tavu::transformations {

namespace {

using fft::Column;

struct DegreeKernel {
    bool use_dst4;
    bool negate;
};

// Kernel and sign of degree H (see the header):
//   H mod 4:   0        1        2        3
//   sine:    DST-IV + DCT-IV + DST-IV - DCT-IV -
//   cosine:  DCT-IV + DST-IV - DCT-IV - DST-IV +
DegreeKernel degree_dependent_kernel(BasisType basis_type, std::uint64_t H) {
    const std::uint64_t phase = H % 4;
    if (basis_type == BasisType::Sine) {
        return {phase % 2 == 0, phase >= 2};
    }
    return {phase % 2 == 1, phase == 1 || phase == 2};
}

[[noreturn, gnu::cold, gnu::noinline]] void degree_dependent_slice_out_of_bounds() {
    panic("Matrix slicing out of bounds.");
}

}  // namespace

HilbertBasisTransformForSeparateDegrees make_hilbert_basis_transform(std::uint64_t n_t,
                                                                     std::uint64_t degree,
                                                                     BasisType basis_type) {
    return {fft::FFTWwrapper{n_t, fft::TransformKind::Dst4},
            fft::FFTWwrapper{n_t, fft::TransformKind::Dct4}, n_t, degree, basis_type};
}

// The two shape checks, in their order, and the column count degree + 1.
std::uint64_t HilbertBasisTransformForSeparateDegrees::checked_columns(
    const Eigen::Ref<const Eigen::MatrixXd>& input) const {
    // degree + 1 wraps: degree = 2^64 - 1 expects zero columns.
    const std::uint64_t columns = degree + 1;
    assert_eq(static_cast<std::uint64_t>(input.cols()), columns,
              "HilbertBasisTransformForSeparateDegrees: forward: Number of columns of input "
              "matrix does not match degree + 1");
    assert_eq(static_cast<std::uint64_t>(input.rows()), n_t,
              "HilbertBasisTransformForSeparateDegrees: forward: Number of rows of input matrix "
              "does not match n_t");
    if (columns == 0) {
        // The loop over H = 0 ..= degree would start by taking column 0 of an empty matrix.
        degree_dependent_slice_out_of_bounds();
    }
    return columns;
}

Eigen::MatrixXd HilbertBasisTransformForSeparateDegrees::forward(
    const Eigen::Ref<const Eigen::MatrixXd>& input) const {
    const std::uint64_t columns = checked_columns(input);
    Eigen::MatrixXd result = with_allocation_size(checked_bytes(checked_mul(n_t, columns), sizeof(double)), [&] {
        return Eigen::MatrixXd(static_cast<Eigen::Index>(n_t), static_cast<Eigen::Index>(columns));
    });
    transform_columns(input, result.data(), columns);
    return result;
}

void HilbertBasisTransformForSeparateDegrees::forward_into(
    const Eigen::Ref<const Eigen::MatrixXd>& input, double* output) const {
    transform_columns(input, output, checked_columns(input));
}

void HilbertBasisTransformForSeparateDegrees::transform_columns(
    const Eigen::Ref<const Eigen::MatrixXd>& input, double* output, std::uint64_t columns) const {
    // The columns share the plans made for this call; each column's bits are those of a
    // transform of that column alone. A column's transform reads all of its input before it
    // writes its output, so a column may be transformed onto itself.
    std::vector<Column> dst4_columns;
    std::vector<Column> dct4_columns;
    for (std::uint64_t H = 0; H < columns; ++H) {
        const DegreeKernel kernel = degree_dependent_kernel(basis_type, H);
        const Column column{input.col(static_cast<Eigen::Index>(H)).data(), output + H * n_t, kernel.negate};
        (kernel.use_dst4 ? dst4_columns : dct4_columns).push_back(column);
    }
    fft::forward_type4_columns(dst4_transform, dst4_columns, dct4_transform, dct4_columns);
}

}  // namespace tavu::transformations
