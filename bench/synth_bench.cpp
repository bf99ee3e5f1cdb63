// The renderer the accuracy suites draw their images with, at 5 MP, one
// thread: a classic wheel, and a styled one under every line condition (tilt
// and parallax take the layered path).
#include <benchmark/benchmark.h>

#include <random>

#include "bench/bench_registry.h"
#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace bench {

namespace {

const cv::Size kSize(2448, 2048);

void renderClassic(benchmark::State& state) {
  std::mt19937 gen(7);
  const synth::Station station = synth::randomVariedStation(gen, kSize);
  const synth::WheelType type = synth::randomWheelType(gen, 7, kSize);
  const synth::WheelCase wc = synth::placeWheel(type, station, {1230.0, 1017.0}, 33.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(synth::renderWheel(station, wc.wheel, 1));
  }
}

void renderAllConditions(benchmark::State& state) {
  std::mt19937 gen(7);
  synth::Station station = synth::randomVariedStation(gen, kSize);
  synth::TypeStyle style;
  style.shape = synth::SpokeShape::kDiscSlotted;
  style.look = synth::ValveCapLook::kShadowedCap;
  style.finish = synth::SpokeFinish::kMachined;
  style.backdrop = synth::WindowBackdrop::kRollers;
  const synth::WheelType type = synth::randomStyledWheelType(gen, 7, kSize, style);
  synth::WheelCase wc = synth::placeWheel(type, station, {1230.0, 1017.0}, 33.0);
  const synth::LineLook look =
      synth::drawLineConditions(gen, synth::LineConditions::all(), station, wc);
  for (auto _ : state) {
    benchmark::DoNotOptimize(synth::renderWheel(station, wc.wheel, 1, look));
  }
}

}  // namespace

void registerSynthBenchmarks() {
  benchmark::RegisterBenchmark("Render/2448x2048/classic", renderClassic)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Render/2448x2048/styled-all-conditions", renderAllConditions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace hubvalve
