// XML tokenizer throughput (bytes per second) over generated sheet XML of each
// workload shape, from memory and through a chunked byte source.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "workbook/xml.h"
#include "workload.h"

namespace {

using gridspill::XmlReader;
using gridspill::XmlToken;
using gridspill::bench::Shape;

// About 4 to 9 MB of XML per shape: far beyond the caches, quick to build.
uint32_t rows_for(Shape shape) {
  switch (shape) {
    case Shape::wide:
      return 1000;
    case Shape::inline_strings:
      return 40000;
    default:
      return 20000;
  }
}

const std::string& sheet_xml(Shape shape) {
  static std::map<Shape, std::string> cache;
  auto found = cache.find(shape);
  if (found != cache.end()) return found->second;
  gridspill::bench::ByteSink sink;
  gridspill::bench::WorkloadStats stats;
  gridspill::bench::write_sheet(shape, rows_for(shape), sink, stats);
  return cache.emplace(shape, sink.text()).first->second;
}

// Pulls every token; with `attributes`, also looks up what the sheet reader
// asks of each tag (r, s, t), as reading cells does.
template <bool attributes>
bool drain(XmlReader& reader, uint64_t& tokens) {
  for (;;) {
    XmlToken token = reader.next();
    if (token == XmlToken::End) return true;
    if (token == XmlToken::Malformed) return false;
    if constexpr (attributes) {
      if (token == XmlToken::StartTag || token == XmlToken::EmptyTag) {
        benchmark::DoNotOptimize(reader.attribute("r"));
        benchmark::DoNotOptimize(reader.attribute("s"));
        benchmark::DoNotOptimize(reader.attribute("t"));
      }
    }
    ++tokens;
  }
}

template <bool attributes>
void BM_TokenizeInMemory(benchmark::State& state) {
  Shape shape = static_cast<Shape>(state.range(0));
  const std::string& xml = sheet_xml(shape);
  uint64_t tokens = 0;
  for (auto _ : state) {
    XmlReader reader{std::string_view(xml)};
    if (!drain<attributes>(reader, tokens)) state.SkipWithError(reader.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(gridspill::bench::name_of(shape)));
}

// The way the reader runs: the document arrives in inflated chunks.
void BM_TokenizeChunked(benchmark::State& state) {
  Shape shape = static_cast<Shape>(state.range(0));
  size_t chunk = static_cast<size_t>(state.range(1));
  const std::string& xml = sheet_xml(shape);
  uint64_t tokens = 0;
  for (auto _ : state) {
    size_t position = 0;
    XmlReader reader([&](char* buffer, size_t capacity) {
      size_t n = std::min({capacity, chunk, xml.size() - position});
      std::memcpy(buffer, xml.data() + position, n);
      position += n;
      return n;
    });
    if (!drain<true>(reader, tokens)) state.SkipWithError(reader.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(gridspill::bench::name_of(shape)));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_TokenizeInMemory, false)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TokenizeInMemory, true)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeChunked)
    ->ArgsProduct({{0, 1, 2, 3}, {64 << 10}})
    ->Args({0, 4 << 10})
    ->Args({0, 1 << 20})
    ->Unit(benchmark::kMillisecond);
