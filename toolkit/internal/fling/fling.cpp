#include "toolkit/internal/fling/fling.h"

#include <cmath>

#include "base/panic.h"

namespace vetra::internal::fling {
namespace {

constexpr Duration kMaxAge = std::chrono::milliseconds(100);
constexpr Duration kMaxGap = std::chrono::milliseconds(40);
constexpr float kDegeneracy = 0.000001f;
constexpr float kMinFlingDp = 50;
constexpr float kMaxFlingDp = 8000;
constexpr float kDecay = -4.2f;
constexpr int kDegree = 2;

float pixels(const unit::Metric& m, float dp) {
  double s = m.PxPerDp == 0 ? 1.0 : static_cast<double>(m.PxPerDp);
  return static_cast<float>(std::round(static_cast<double>(dp) * s));
}

float dot(const detail::matrix& a, int ra, const detail::matrix& b, int rb) {
  float sum = 0;
  for (int k = 0; k < a.cols(); k++) sum += a.at(ra, k) * b.at(rb, k);
  return sum;
}

bool decomposeQR(const detail::matrix& A, detail::matrix& Q, detail::matrix& R) {
  const int r = A.rows(), c = A.cols();
  for (int i = 0; i < r; i++) {
    for (int k = 0; k < c; k++) Q.at(i, k) = A.at(i, k);
    for (int j = 0; j < i; j++) {
      float d = dot(Q, j, Q, i);
      for (int k = 0; k < c; k++) Q.at(i, k) -= d * Q.at(j, k);
    }
    float n = std::sqrt(dot(Q, i, Q, i));
    if (n < kDegeneracy) return false;
    float inv = 1 / n;
    for (int k = 0; k < c; k++) Q.at(i, k) *= inv;
    for (int j = i; j < r; j++) R.at(i, j) = dot(Q, i, A, j);
  }
  return true;
}

}  // namespace

namespace detail {

matrix::matrix(int rows, int cols) : rows_(rows), cols_(cols) {}

float& matrix::at(int row, int col) {
  if (row < 0 || row >= rows_) base::panic("row out of range");
  if (col < 0 || col >= cols_) base::panic("col out of range");
  return data_[row * cols_ + col];
}

float matrix::at(int row, int col) const { return const_cast<matrix*>(this)->at(row, col); }

bool polyFit(const float* X, int nx, const float* Y, int ny, std::array<float, 3>& coef) {
  if (nx != ny) base::panic("X and Y lengths differ");
  const int n = nx;
  if (n <= kDegree) return false;
  const int rows = kDegree + 1;
  matrix A(rows, n), Q(rows, n), R(rows, rows);
  for (int k = 0; k < n; k++) A.at(0, k) = 1;
  for (int j = 1; j < rows; j++) {
    for (int k = 0; k < n; k++) A.at(j, k) = A.at(j - 1, k) * X[k];
  }
  if (!decomposeQR(A, Q, R)) return false;
  for (int i = rows - 1; i >= 0; i--) {
    float b = 0;
    for (int k = 0; k < n; k++) b += Q.at(i, k) * Y[k];
    for (int j = rows - 1; j > i; j--) b -= R.at(i, j) * coef[j];
    coef[i] = b / R.at(i, i);
  }
  return true;
}

}  // namespace detail

void Extrapolation::Sample(Duration t, float v) {
  lastValue_ = v;
  if (idx_ == len_ && len_ < kRing) {
    cache_[len_++] = {t, v};
  } else {
    cache_[idx_] = {t, v};
  }
  idx_ = (idx_ + 1) % kRing;
}

fling::Estimate Extrapolation::Estimate() {
  if (len_ == 0) return {};
  const sample newest = cache_[(idx_ - 1 + len_) % len_];
  int n = 0;
  Duration prev = newest.t;
  for (int i = 0; i < len_; i++) {
    const sample& p = cache_[(idx_ + len_ - i - 1) % len_];
    if (newest.t - p.t >= kMaxAge || prev - p.t >= kMaxGap) break;
    prev = p.t;
    values_[n] = newest.v - p.v;
    times_[n] = static_cast<float>(std::chrono::duration<double>(p.t - newest.t).count());
    n++;
  }
  std::array<float, 3> coef{};
  if (!detail::polyFit(times_.data(), n, values_.data(), n, coef)) return {};
  return {coef[1], values_[n - 1] - values_[0]};
}

bool Animation::Start(const unit::Metric& m, Time now, float v) {
  float min = pixels(m, kMinFlingDp);
  if (-min <= v && v <= min) return false;
  float max = pixels(m, kMaxFlingDp);
  if (v < -max) v = -max;
  if (v > max) v = max;
  t0_ = now;
  v0_ = v;
  x_ = 0;
  return true;
}

int Animation::Tick(Time now) {
  if (v0_ == 0) return 0;
  double t = std::chrono::duration<double>(now - t0_).count();
  float e = static_cast<float>(std::exp(static_cast<double>(kDecay) * t));
  float v = v0_ * e;
  float pos = v / kDecay - v0_ / kDecay;
  int step = static_cast<int>(pos - x_);
  x_ += static_cast<float>(step);
  if (-1 < v && v < 1) v0_ = 0;
  return step;
}

}  // namespace vetra::internal::fling
