// The reader on large objects: an object of N keys (each checked against the
// others) next to an array of the same N strings (no key check), the anchor.
// With a linear duplicate check the ratio grows only with the memory the
// object's members take (about 2.5x at 1,000 keys, 8x at 100,000 on a loaded
// machine); a check against every earlier key would multiply it by ten per
// step. Also the lazy reading of a body of N keys with one argument taken.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"

namespace {

std::string object_text(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":1";
  return text + "}";
}

std::string array_text(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\"";
  return text + "]";
}

void ObjectOfKeys(benchmark::State& state) {
  const std::string text = object_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_object(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ArrayOfKeys(benchmark::State& state) {
  const std::string text = array_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void OneArgumentOfABody(benchmark::State& state) {
  const std::string text = object_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const json::Fields args(json::lazy_object(text), "a map");
    benchmark::DoNotOptimize(args.optional_number("key7"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(ObjectOfKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(OneArgumentOfABody)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
