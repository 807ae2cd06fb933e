// Turning an expanded quest into a request: the line rules over a realistic
// request text.
#include <benchmark/benchmark.h>

#include "internal/data/quest.h"

namespace {

void BM_RequestFromRealisticQuest(benchmark::State& state) {
  kelp::data::Quest q = kelp::data::NewQuest(".kelp", "items/create");
  q.Processed =
      "Content-Type: application/json\n"
      "Accept: application/json\n"
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJl\n"
      "X-Request-Id: 6f1c2a4e-93b1-4c1e-8d1e-2b8f0f4b7a11\n"
      "\n"
      "POST https://api.example.com/v1/items?notify=true\n"
      "{\n"
      "  \"name\": \"a thing\",\n"
      "  \"owner\": \"alice\",\n"
      "\n"
      "  \"tags\": [\"red\", \"small\"],\n"
      "  \"count\": 3\n"
      "}\n";
  for ([[maybe_unused]] auto _ : state) {
    kelp::web::Request r = kelp::data::BuildRequest(q.Processed);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * q.Processed.size()));
}
BENCHMARK(BM_RequestFromRealisticQuest);

}  // namespace

BENCHMARK_MAIN();
