// Fling: continuing a scroll after the finger lifts.
//
// `Extrapolation` keeps the last positions of a moving pointer along one axis and estimates the
// release velocity with a least-squares fit of a degree-2 polynomial; `Animation` turns a release
// velocity into an exponentially decaying motion reported in whole pixels per frame.
//
//   fling::Extrapolation est;             // zero value: empty; assign {} to clear
//   est.Sample(ev.Time, pos.Y);           // one sample per drag event
//   auto e = est.Estimate();              // {Velocity px/s, Distance px}
//   fling::Animation anim;
//   if (anim.Start(metric, now, e.Velocity)) { ... }
//   int step = anim.Tick(now);            // every frame while anim.Active()
//
// Everything is computed in float32 where the decay and fit constants are defined in float32,
// so results are the same on every machine.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "toolkit/unit/unit.h"

namespace vetra::internal::fling {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::steady_clock::time_point;

struct Estimate {
  float Velocity = 0;  // pixels per second; positive when the position decreases
  float Distance = 0;  // newest minus oldest position used
};

class Extrapolation {
 public:
  // Records an absolute position at time t.
  void Sample(Duration t, float v);
  // Records the last sampled position plus delta.
  void SampleDelta(Duration t, float delta) { Sample(t, lastValue_ + delta); }
  // The velocity at the newest sample and the distance covered by the samples used.
  fling::Estimate Estimate();

 private:
  struct sample {
    Duration t{};
    float v = 0;
  };
  static constexpr int kRing = 20;

  int idx_ = 0;
  int len_ = 0;  // ring length; grows to kRing, then the oldest is overwritten
  float lastValue_ = 0;
  std::array<sample, kRing> cache_{};
  std::array<float, kRing> values_{};
  std::array<float, kRing> times_{};
};

class Animation {
 public:
  // Starts a fling at velocity v (pixels per second) unless |v| is at most 50 dp/s; clamps to
  // 8000 dp/s. Returns whether a fling started.
  bool Start(const unit::Metric& m, Time now, float v);
  // Whole pixels to move since the previous tick; ends the fling once the velocity falls inside
  // (-1, 1) pixels per second.
  int Tick(Time now);
  bool Active() const { return v0_ != 0; }

 private:
  float x_ = 0;
  Time t0_{};
  float v0_ = 0;
};

namespace detail {

// A small row-major float32 matrix used by the fit. Out-of-range access stops the program.
class matrix {
 public:
  matrix(int rows, int cols);
  float& at(int row, int col);
  float at(int row, int col) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  std::array<float, 3 * 20> data_{};
};

// Least-squares coefficients (degree 0, 1, 2) of a degree-2 polynomial through (X, Y); false when
// there are fewer than 3 points or the data are degenerate. Unequal lengths stop the program.
bool polyFit(const float* X, int nx, const float* Y, int ny, std::array<float, 3>& coef);

}  // namespace detail

}  // namespace vetra::internal::fling
