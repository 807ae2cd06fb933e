// Speed of the template engine: a realistic quest parsed and executed
// against the ship record, and large templates to show the cost grows
// with the text and no faster.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/data/quest.h"
#include "internal/data/ship.h"
#include "internal/tmpl/template.h"

namespace {

using kelp::data::Ship;
using kelp::tmpl::Template;

// The ship record as a run sees it: crew, hold and arguments.
Ship prodShip() {
  Ship ship = kelp::data::NewShip(".kelp", "prod");
  ship.Crew = {
      {"base", "https://api.example.com"}, {"user", "alice"}, {"device", "laptop \"work\""}};
  ship.Hold = {{"token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJl"}, {"id", "42"}};
  ship.Args = {{"Arg0", "7"}, {"Arg1", "6f1c2a4e-93b1"}, {"Arg2", "p\"ss'w0rd"}};
  return ship;
}

// Twelve lines: headers, the request line and a JSON body, eight actions.
const char kQuest[] =
    "Content-Type: application/json\n"
    "Accept: application/json\n"
    "Authorization: Bearer {{.Hold.token}}\n"
    "X-Request-Id: {{.Args.Arg1}}\n"
    "User-Agent: kelp\n"
    "POST {{.Crew.base}}/users/{{.Args.Arg0}}/sessions\n"
    "{\n"
    "  \"user\": \"{{.Crew.user}}\",\n"
    "  \"password\": \"{{js .Args.Arg2}}\",\n"
    "  \"device\": {{printf \"%q\" .Crew.device}},\n"
    "  \"count\": {{len .Hold}}\n"
    "}\n";

void BM_QuestParse(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    auto t = Template::Parse("prod.login", kQuest);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_QuestParse);

void BM_QuestExecute(benchmark::State& state) {
  const Ship ship = prodShip();
  auto t = Template::Parse("prod.login", kQuest);
  std::string out;
  for ([[maybe_unused]] auto _ : state) {
    out.clear();
    (void)t->Execute(ship, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_QuestExecute);

// What a run does: parse the quest file once and expand it once.
void BM_QuestParseAndExecute(benchmark::State& state) {
  const Ship ship = prodShip();
  for ([[maybe_unused]] auto _ : state) {
    auto t = Template::Parse("prod.login", kQuest);
    std::string out;
    (void)t->Execute(ship, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeof kQuest - 1)));
}
BENCHMARK(BM_QuestParseAndExecute);

// The quest repeated up to state.range(0) bytes, with a range and an if in
// each copy so control structures are part of the mix.
void BM_LargeTemplateParseAndExecute(benchmark::State& state) {
  const std::string block =
      std::string(kQuest) + "{{range $k, $v := .Hold}}{{if $v}}{{$k}}={{$v}};{{end}}{{end}}\n";
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += block;
  const Ship ship = prodShip();
  for ([[maybe_unused]] auto _ : state) {
    auto t = Template::Parse("prod.big", text);
    std::string out;
    (void)t->Execute(ship, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeTemplateParseAndExecute)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);

// A long JSON body with one action on each of its 5 000 lines, parsed in
// place, expanded and turned into the request, as a run does.
void BM_LongQuestToRequest(benchmark::State& state) {
  std::string text = "POST http://127.0.0.1:8080/small\n{\n";
  for (int i = 1; i <= 5000; ++i) {
    std::string n = std::to_string(i);
    text += "\"item-" + std::string(4 - n.size(), '0') + n + "\": \"{{.Args.Arg0}}\",\n";
  }
  text += "\"end\": true}\n";
  const Ship ship = prodShip();
  for ([[maybe_unused]] auto _ : state) {
    auto t = Template::ParseInPlace("prod.long", text);
    kelp::tmpl::Output out;
    (void)t->Execute(ship, &out);
    kelp::web::Request r = kelp::data::BuildRequest(out);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LongQuestToRequest);

}  // namespace

BENCHMARK_MAIN();
