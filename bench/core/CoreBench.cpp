// Costs that unit tests once bounded by the wall clock, measured here instead: parsing
// page JSON with wide objects and repeated keys (linear in the keys, no search per key),
// and reducing the crop editor's ratio for huge coprime sizes (a few remainder steps,
// never one subtraction per unit).
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/QXJSON.h"
#include "packages/photopicker/QXScaleSizeModel.h"

namespace {

// An object of `keys` keys, one of them repeated at the end.
std::string wideObject(int64_t keys) {
  std::string text = "{";
  for (int64_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"k5\":\"again\"}";
}

void WideObjectParse(benchmark::State& state) {
  const std::string text = wideObject(state.range(0));
  for (auto _ : state) {
    auto v = qx_JSONValue(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(WideObjectParse)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void CropRatioOfHugeCoprimeSizes(benchmark::State& state) {
  int32_t w = 2147483647, h = 2147483646;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(h);
    int32_t aw = QXScaleSizeModel::aspectWidth(w, h);
    int32_t ah = QXScaleSizeModel::aspectHeight(w, h);
    benchmark::DoNotOptimize(aw);
    benchmark::DoNotOptimize(ah);
  }
}
BENCHMARK(CropRatioOfHugeCoprimeSizes);

}  // namespace
