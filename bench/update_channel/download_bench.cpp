// Download and verification of a 100 MiB package from loopback, with the resident memory that the
// download adds; and the update channel's signature check against `minisign -V` on the same file, both
// timed the same way: a whole process that reads the package file, repeated in a shuffled order,
// with the spread of the repetitions.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>

#include <fstream>
#include <random>

#include "minisign.hpp"
#include "platform/update_channel/network.hpp"
#include "support/support.hpp"

namespace {

using namespace update_channel_test;

constexpr std::size_t PACKAGE_SIZE = 100u << 20;

struct Fixture {
  TempDir dir;
  Keys keys;
  std::vector<std::uint8_t> package;
  std::string signature;
  std::string legacy_signature;
  std::optional<Server> server;

  Fixture() {
    package.resize(PACKAGE_SIZE);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      auto v = rng();
      std::memcpy(&package[i], &v, 8);
    }
    write_file(dir.path / "package", std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    signature = keys.sign(package, "version:1.4.0");
    legacy_signature = keys.sign(package, "version:1.4.0", true);
    auto decoded = [&](const std::string& b64) {
      std::vector<std::uint8_t> out(b64.size());
      std::size_t len = 0;
      sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL);
      return std::string(out.begin(), out.begin() + static_cast<long>(len));
    };
    write_file(dir.path / "package.minisig", decoded(signature));
    write_file(dir.path / "package.legacy.minisig", decoded(legacy_signature));
    server.emplace(/*tls=*/false);
    server->route("/package", {{"status", 200}, {"body_file", (dir.path / "package").string()}});
  }

  platform::Update update() const {
    return {.version = "1.4.0",
            .download_url = server->url("/package"),
            .signature = signature,
            .settings = {.pubkey = keys.pubkey_b64(),
                         .user_agent = "bench",
                         .connect_timeout_s = 30,
                         .low_speed_bytes = 1024,
                         .low_speed_time_s = 60}};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

void BM_DownloadAndVerify(benchmark::State& state) {
  auto& f = fixture();
  const auto update = f.update();
  double worst_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from the current size
    const long idle = status_kib("VmRSS:");
    state.ResumeTiming();
    auto bytes = platform::download_update(update);
    if (!bytes) state.SkipWithError(bytes.error().message.c_str());
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    worst_ratio = std::max(worst_ratio, double(status_kib("VmHWM:") - idle) * 1024 / double(PACKAGE_SIZE));
    bytes->clear();
    bytes->shrink_to_fit();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
  state.counters["peak_rss_over_package"] = worst_ratio;
}

void BM_VerifyInMemory(benchmark::State& state) {
  auto& f = fixture();
  const auto version = platform::parse_semver("1.4.0").value();
  const auto& sig = state.range(0) ? f.legacy_signature : f.signature;
  for (auto _ : state) {
    auto ok = platform::update_channel::verify_minisign(f.keys.pubkey_b64(), sig, f.package, version);
    if (!ok) state.SkipWithError(ok.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
  state.SetLabel(state.range(0) ? "legacy" : "prehashed");
}

// One side of the comparison: the command that checks the package file, run to its end.
void verify_with(benchmark::State& state, const std::vector<std::string>& command, const char* refused) {
  for (auto _ : state)
    if (run(command) != 0) state.SkipWithError(refused);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
  state.SetLabel(state.range(0) ? "legacy" : "prehashed");
}

fs::path signature_file(const benchmark::State& state) {
  return fixture().dir.path / (state.range(0) ? "package.legacy.minisig" : "package.minisig");
}

void BM_MinisignTool(benchmark::State& state) {
  auto& f = fixture();
  verify_with(state,
              {"minisign", "-V", "-q", "-p", (f.keys.dir.path / "key.pub").string(), "-m",
               (f.dir.path / "package").string(), "-x", signature_file(state).string()},
              "minisign -V refused the package");
}

void BM_UpdaterCheckProcess(benchmark::State& state) {
  auto& f = fixture();
  verify_with(state,
              {VERIFY_PACKAGE, (f.keys.dir.path / "key.pub").string(), (f.dir.path / "package").string(),
               signature_file(state).string(), "1.4.0"},
              "the update channel's check refused the package");
}

BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VerifyInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
// The two processes, compared.
BENCHMARK(BM_MinisignTool)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_UpdaterCheckProcess)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

}  // namespace

// Repetitions of the benchmarks run in a shuffled order, so that neither side always comes first
// (a flag given on the command line still wins).
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
