// classify_text and number_text per value, over the kinds of values real
// sheets hold: integers, decimals, date serials, computed doubles, words.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "gridspill/value.h"
#include "workbook/cell_text.h"
#include "workload.h"

namespace {

using gridspill::bench::Random;

// Prepares 4096 values or texts of one kind before the timed loop, from seeds that depend on the
// kind, and then runs one conversion per iteration over them in a circle. The order of the
// enumerators matters: the numeric kinds come before kWords, so a remainder by kWords picks a
// numeric kind, and kKindNames is indexed by the same numbers.
enum Kind : int { kIntegers, kDecimals, kDateTimes, kComputed, kLarge, kTiny, kWords, kMix, kKinds };
const char* const kKindNames[] = {"integers", "decimals", "date-times", "computed",
                                  "large",    "tiny",     "words",      "mix"};

constexpr size_t kValues = 4096;  // a power of two: the loop index wraps with a mask

double make_value(Kind kind, Random& random) {
  switch (kind) {
    case kIntegers:
      return static_cast<double>(random.next() % 2000000000);
    case kDecimals:
      return static_cast<double>(random.next() % 100000000) / 1000;  // 12345.678
    case kDateTimes:
      // The whole part is the day and the fraction the minute of that day: 720 / 1440.0 adds 0.5,
      // which is noon.
      return 36526 + static_cast<double>(random.next() % 10000) + (random.next() % 1440) / 1440.0;
    case kComputed:
      return random.unit() * 100;
    case kLarge:
      return random.unit() * 1e22;  // every digit written out, never an exponent
    case kTiny:
      return random.unit() * 1e-12;  // leading zeros after the point
    // Words and the mix have no number of their own; both callers replace kMix with a concrete
    // kind first.
    default:
      return 0;
  }
}

std::vector<double> values_of(Kind kind) {
  Random random{0xC0FFEEu + static_cast<uint64_t>(kind)};
  std::vector<double> values;
  for (size_t i = 0; i < kValues; ++i) {
    // The mix cycles through the six numeric kinds: index 0 is an integer, 5 a tiny value and 6 an
    // integer again.
    Kind k = kind == kMix ? static_cast<Kind>(i % kWords) : kind;
    values.push_back(make_value(k, random));
  }
  return values;
}

// Value texts as a sheet's <v> and inline strings hold them.
std::vector<std::string> texts_of(Kind kind) {
  // Beside plain words there are texts that resemble numbers, booleans and errors.
  static const char* const words[] = {"Stenbrilo", "Anfen Ellrosturdor", "TRUE", "#N/A",  "SKU-054000",
                                      "nan",       "Tovi Tomarjor",      "1,5",  "12 kg", "false"};
  Random random{0xBEEFu + static_cast<uint64_t>(kind)};
  std::vector<std::string> texts;
  for (size_t i = 0; i < kValues; ++i) {
    // One more than in values_of, so every seventh text of the mix is a word.
    Kind k = kind == kMix ? static_cast<Kind>(i % (kWords + 1)) : kind;
    if (k == kWords) {
      texts.emplace_back(words[random.next() % std::size(words)]);
      continue;
    }
    char text[64];
    // The shortest form that reads back as the same double takes far fewer than 64 characters.
    auto result = std::to_chars(text, text + sizeof text, make_value(k, random));
    texts.emplace_back(text, result.ptr);
  }
  return texts;
}

void BM_NumberText(benchmark::State& state) {
  Kind kind = static_cast<Kind>(state.range(0));
  std::vector<double> values = values_of(kind);
  gridspill::ValueBuffer buffer;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // number_text returns a length, which is summed for the byte rate. The mask takes index 4096
    // back to 0 without a division.
    bytes += gridspill::number_text(values[i++ & (kValues - 1)], buffer.bytes);
    benchmark::DoNotOptimize(buffer.bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(kKindNames[kind]);
}

void BM_ClassifyText(benchmark::State& state) {
  Kind kind = static_cast<Kind>(state.range(0));
  std::vector<std::string> texts = texts_of(kind);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ & (kValues - 1)];
    gridspill::CellContent content = gridspill::classify_text(text);
    benchmark::DoNotOptimize(content);
    bytes += text.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(kKindNames[kind]);
}

// The field text of a number cell as the conversion makes it.
void BM_GetValueNumber(benchmark::State& state) {
  std::vector<double> values = values_of(kMix);
  gridspill::ValueBuffer buffer;
  gridspill::CellContent content;
  // The kind is set once and the loop changes just the number.
  content.kind = gridspill::CellKind::Number;
  size_t i = 0;
  for (auto _ : state) {
    content.number = values[i++ & (kValues - 1)];
    benchmark::DoNotOptimize(gridspill::get_value(content, buffer));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

// Runs the numeric kinds and the mix; kWords is left out because make_value has no number for it.
BENCHMARK(BM_NumberText)->DenseRange(0, kTiny)->Arg(kMix);
BENCHMARK(BM_ClassifyText)->DenseRange(0, kMix);
BENCHMARK(BM_GetValueNumber);
