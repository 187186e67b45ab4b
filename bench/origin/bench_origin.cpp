// Cost of answering one application-origin request, as the worker does it:
// decompress the file, resolve the path, sniff, build the response.
#include <benchmark/benchmark.h>

#include <string>

#include "core/config/site.hpp"
#include "core/origin/asset_response.hpp"
#include "core/origin/sniff.hpp"

namespace {

using namespace fernlake::origin;

const CompiledFiles& files() {
  static const CompiledFiles f = make_compiled_files();
  return f;
}

const std::string& origin() {
  static const std::string o = window_origin(fernlake::config::site_home_url);
  return o;
}

void answer_for(benchmark::State& state, const char* uri) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    fernlake::scheme::Response r = answer(files(), uri, origin());
    bytes += r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK_CAPTURE(answer_for, root, "fernlake://localhost/");
BENCHMARK_CAPTURE(answer_for, script, "fernlake://localhost/main.js");
BENCHMARK_CAPTURE(answer_for, style_sheet, "fernlake://localhost/styles.css");
BENCHMARK_CAPTURE(answer_for, miss_to_page, "fernlake://localhost/docs/missing/");
BENCHMARK_CAPTURE(answer_for, svg_miss, "fernlake://localhost/missing.svg");
BENCHMARK_CAPTURE(answer_for, escaped_query, "fernlake://localhost/m%61in.js?x=1#y");

// The parts on their own.
void decompress_page(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(files().get("/index.html"));
}
BENCHMARK(decompress_page);

void sniff_page(benchmark::State& state) {
  const std::string page = *files().get("/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(sniff_mime_type(page));
}
BENCHMARK(sniff_page);

void sniff_unknown(benchmark::State& state) {
  const std::string script = *files().get("/main.js");
  for (auto _ : state) benchmark::DoNotOptimize(sniff_mime_type(script));
}
BENCHMARK(sniff_unknown);

void resolve_path(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(request_path("fernlake://localhost/m%61in.js?x=1#y"));
}
BENCHMARK(resolve_path);

}  // namespace

BENCHMARK_MAIN();
