// The data model's hot paths: every element set or decoded looks its tag up in the dictionaries.
#include <benchmark/benchmark.h>

#include "tests/support/DataSetTestHelpers.h"

namespace {

void LookupVRAndName(benchmark::State& state) {
  const std::uint16_t tags[][2] = {{0x0008, 0x0005}, {0x0010, 0x0010}, {0x0040, 0x0100}, {0x7FE0, 0x0010},
                                   {0x6012, 0x3000}, {0x0009, 0x1001}, {0x0000, 0x0100}, {0xFFFE, 0xE000}};
  for (auto _ : state) {
    for (const auto& tag : tags) {
      // The constructor is the work being timed, so the field is built inside the loop; handing vr
      // to DoNotOptimize keeps the optimizer from dropping it.
      MCNetField field(tag[0], tag[1]);
      benchmark::DoNotOptimize(field.vr);
    }
  }
  // Counts lookups rather than passes: with eight tags, 1,000 iterations report 8,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(tags)));
}
BENCHMARK(LookupVRAndName);

void DecodeIdentifier(benchmark::State& state) {
  const auto code = static_cast<std::uint8_t>(state.range(0));
  // Code 0 gives (false, false), 1 gives (true, true) and 2 gives (true, false). EncodeSet and
  // Decode must get the same code, or the bytes would be read in another form than they were
  // written.
  MCNetFieldArray identifier = WorklistIdentifier(code != 0, code == 1);
  const Bytes bytes = EncodeSet(identifier, code);
  for (auto _ : state) {
    // A new set for each pass, so no decode starts with the elements of the last.
    MCNetFieldArray set;
    benchmark::DoNotOptimize(set.Decode(code, bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(DecodeIdentifier)->Arg(0)->Arg(1)->Arg(2);

void EncodeIdentifier(benchmark::State& state) {
  const auto code = static_cast<std::uint8_t>(state.range(0));
  // The second flag stays false because DecodeIdentifier sets it only for code 1, which is not run
  // here.
  MCNetFieldArray identifier = WorklistIdentifier(code != 0, false);
  Bytes out;
  for (auto _ : state) benchmark::DoNotOptimize(identifier.Encode(code, out));
}
BENCHMARK(EncodeIdentifier)->Arg(0)->Arg(2);

// A request of k elements, as a C-FIND answer copies it: the set and the step item are built by
// appending, which must cost the same for each element however many are held.
void SetFieldInTagOrder(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  MCNetField field;
  field.SetValue(0x0009, 0x1000, 0, nullptr);
  for (auto _ : state) {
    MCNetFieldArray set;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Keeps tags distinct and ascending past 61,440 elements: i = 61439 gives (0009,FFFF), i =
      // 61440 gives (000B,1000). Stepping by 2 keeps the group odd.
      field.group = static_cast<std::uint16_t>(0x0009 + 2 * (i / 0xF000));
      field.element = static_cast<std::uint16_t>(0x1000 + i % 0xF000);
      set.SetField(&field);
    }
    benchmark::DoNotOptimize(set.fields.data());
  }
  state.SetComplexityN(state.range(0));
}
// Each size doubles the last, so linear appending doubles the time, while a scan of the held
// elements would roughly quadruple it.
BENCHMARK(SetFieldInTagOrder)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);

void AddItemToAnItem(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  MCNetField element;
  element.SetValue(0x0011, 0x1000, 0, nullptr);
  for (auto _ : state) {
    MCNetField item(kItemGroup, kItemElement);
    // Unlike in SetFieldInTagOrder, the tag never changes: the same element is added count times.
    for (std::uint32_t i = 0; i < count; ++i) item.AddItem(false, &element);
    benchmark::DoNotOptimize(item.length32);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(AddItemToAnItem)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);

}  // namespace
