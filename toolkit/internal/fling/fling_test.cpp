#include "toolkit/internal/fling/fling.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vetra::internal::fling::Animation;
using vetra::internal::fling::Extrapolation;
using vetra::unit::Metric;

TEST(Extrapolation, TooFewOrStaleSamplesGiveNothing) {
  Extrapolation none;
  EXPECT_EQ(none.Estimate().Velocity, 0);

  Extrapolation two;
  two.Sample(0ms, 0);
  two.Sample(10ms, 100);
  EXPECT_EQ(two.Estimate().Velocity, 0);
  EXPECT_EQ(two.Estimate().Distance, 0);

  // 50 ms between samples: the gap ends the history after the newest one.
  Extrapolation gappy;
  for (int i = 0; i < 5; i++) gappy.Sample(i * 50ms, i * 10.0f);
  EXPECT_EQ(gappy.Estimate().Velocity, 0);
}

TEST(Extrapolation, SteadyMotion) {
  // Falling 10 px every 10 ms: +1000 px/s (positive toward smaller positions); the 10 samples
  // inside 100 ms cover -90 px.
  Extrapolation e;
  for (int i = 0; i < 30; i++) e.Sample(i * 10ms, 1000.0f - 10.0f * i);
  auto est = e.Estimate();
  EXPECT_NEAR(est.Velocity, 1000, 1);
  EXPECT_FLOAT_EQ(est.Distance, -90);
}

TEST(Extrapolation, OldSamplesAreNotUsed) {
  // Small gaps but the first samples are 100 ms or more older than the newest.
  Extrapolation e;
  for (int i = 0; i < 15; i++) e.Sample(i * 20ms, 5.0f * i * i);
  auto est = e.Estimate();
  // Samples at 200..280 ms only: positions 5·10²..5·14².
  EXPECT_FLOAT_EQ(est.Distance, 5.0f * 14 * 14 - 5.0f * 10 * 10);
}

TEST(Extrapolation, SampleDeltaAccumulates) {
  Extrapolation e;
  for (int i = 0; i < 10; i++) e.SampleDelta(i * 10ms, -10);
  EXPECT_NEAR(e.Estimate().Velocity, 1000, 1);
}

TEST(Animation, StartLimits) {
  Metric m{.PxPerDp = 1, .PxPerSp = 1};
  auto now = std::chrono::steady_clock::time_point{} + 1s;
  struct Case { float v; bool starts; };
  for (auto c : {Case{50, false}, Case{-50, false}, Case{50.5f, true}, Case{9000, true}, Case{-9000, true}}) {
    Animation a;
    EXPECT_EQ(a.Start(m, now, c.v), c.starts) << c.v;
    EXPECT_EQ(a.Active(), c.starts);
  }
  // Clamped to 8000: the total travel is 8000 / 4.2.
  Animation a;
  ASSERT_TRUE(a.Start(m, now, -9000));
  int total = 0;
  for (int i = 1; a.Active() && i < 1000; i++) total += a.Tick(now + i * 16ms);
  EXPECT_NEAR(total, -8000 / 4.2, 2);
}

TEST(Animation, TravelsAndStops) {
  Animation a;
  auto t0 = std::chrono::steady_clock::time_point{} + 5s;
  ASSERT_TRUE(a.Start(Metric{}, t0, 1000));
  int total = 0;
  auto t = t0;
  while (a.Active()) {
    t += 16ms;
    int step = a.Tick(t);
    EXPECT_GE(step, 0);
    total += step;
    ASSERT_LT(t - t0, 3s);
  }
  EXPECT_NEAR(total, 238, 1);  // about 1000 / 4.2, never past the exact curve
  EXPECT_LE(total, 1000 / 4.2);
  EXPECT_NEAR(std::chrono::duration<double>(t - t0).count(), 1.64, 0.02);
  EXPECT_EQ(a.Tick(t + 1s), 0);
}

TEST(Extrapolation, RingKeepsTwenty) {
  // 25 samples 1 ms apart: only the last 20 count, so the distance spans 19 steps.
  Extrapolation e;
  for (int i = 0; i < 25; i++) e.Sample(i * 1ms, 2.0f * i);
  EXPECT_FLOAT_EQ(e.Estimate().Distance, 2.0f * 19);
}

TEST(FlingDeathTest, LengthMismatch) {
  std::array<float, 3> coef{};
  float x[3] = {0, 1, 2}, y[2] = {0, 1};
  EXPECT_DEATH(vetra::internal::fling::detail::polyFit(x, 3, y, 2, coef), "X and Y lengths differ");
}

}  // namespace
