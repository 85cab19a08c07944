// One reading through the inverse conversions, the work the host does for
// each temperature it answers:
//
//   BM_TypeKTemperature   emf (mV) -> degC over type K's range
//   BM_CvdTemperature     ohm -> degC for a Pt100, ABC form, both sides of 0
//   BM_CvdTemperatureAbd  the same in the ABD form
//
// Each iteration converts one value from a fixed ring of readings, so that
// no result is reused. Run from a release build: build/<dir>/bin/conversions_bench.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "conversions/Conversions.h"

namespace {

namespace cv = varnex::conversions;

template <size_t N>
std::array<double, N> ring(double first, double last) {
  std::array<double, N> values{};
  for (size_t i = 0; i < N; ++i) values[i] = first + (last - first) * static_cast<double>(i) / (N - 1);
  return values;
}

void BM_TypeKTemperature(benchmark::State& state) {
  const auto emf = ring<64>(-5.8, 54.8);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cv::thermocoupleTemperature(cv::Thermocouple::K, emf[i]));
    i = (i + 1) % emf.size();
  }
}
BENCHMARK(BM_TypeKTemperature);

void cvdBench(benchmark::State& state, cv::CvdForm form) {
  const auto ohm = ring<64>(20.0, 390.0);
  cv::CvdCoefficients cvd;
  cvd.form = form;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cv::cvdTemperature(cvd, ohm[i]));
    i = (i + 1) % ohm.size();
  }
}
void BM_CvdTemperature(benchmark::State& state) { cvdBench(state, cv::CvdForm::ABC); }
void BM_CvdTemperatureAbd(benchmark::State& state) { cvdBench(state, cv::CvdForm::ABD); }
BENCHMARK(BM_CvdTemperature);
BENCHMARK(BM_CvdTemperatureAbd);

}  // namespace

BENCHMARK_MAIN();
