// Parses the same list of URLs, of the kinds a window navigates to, with our parser, with GLib's
// g_uri_parse and with libcurl's URL API, then prints how our time compares with each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib_ptr.hpp"
#include "platform/owned.hpp"
#include "platform/url.hpp"

namespace platform {
template <>
struct free_of<CURLU> : FreeWith<curl_url_cleanup> {};
}  // namespace platform

namespace {

const std::vector<std::string>& sample_urls() {
  static const std::vector<std::string> urls = {
      "https://app.tevrin.fr/dashboard?source=desktop",
      "https://app.tevrin.fr/",
      "https://app.tevrin.fr/messages",
      "https://app.tevrin.fr/todos",
      "https://app.tevrin.fr/nouveautes",
      "https://app.tevrin.fr/fr/connexion-app?lancer=google",
      "https://app.tevrin.fr/fr/connexion-app?provider=google&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      "https://app.tevrin.fr/api/auth/desktop-handoff/redeem?code=Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z&source=desktop",
      "https://app.tevrin.fr/projets/2024/rapport%20annuel.pdf?download=1#page=3",
      "https://app.tevrin.fr/_next/static/chunks/pages/dashboard-4f3c2a1b9d8e7f60.js",
      "https://app.tevrin.fr/equipe/membres/42/../43/profil?onglet=activite",
      "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234567890-abcdefghijklmnop.apps.googleusercontent.com"
      "&redirect_uri=https%3A%2F%2Fapp.tevrin.fr%2Fapi%2Fauth%2Fcallback%2Fgoogle&response_type=code"
      "&scope=openid%20email%20profile&state=xyzzy&code_challenge_method=S256",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=00000000-0000-0000-0000-000000000000"
      "&response_type=code&scope=openid+profile+email",
      "https://login.live.com/oauth20_authorize.srf?client_id=abc&scope=wl.signin&response_type=code",
      "https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/g/turnstile/if/ov2/av0/rcv0/0/abcde/0x4AAAA/auto/"
      "normal",
      "https://fonts.gstatic.com/s/inter/v13/UcCO3FwrK3iLTeHuS_fvQtMwCp50KnMw2boKoduKmMEVuLyfAZ9hiA.woff2",
      "https://cdn.example.net/images/avatar/u_1f2e3d4c.png?w=128&h=128&fit=crop",
      "https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=0&rel=0",
      "https://docs.example.org/guide/getting-started.html#installation",
      "http://localhost:3000/dashboard?source=desktop",
      "http://127.0.0.1:8787/api/health",
      "http://[::1]:8080/metrics",
      "https://user:pass@intranet.example.com:8443/wiki/Accueil?action=edit",
      "https://example.com/search?q=caf%C3%A9+cr%C3%A8me&lang=fr&page=2",
      "https://sub.domain.example.co.uk/a/b/c/d/e/f/g/h/index.html",
      "https://api.example.com/v1/users/12345/tasks?status=open&sort=-created_at&limit=50",
      "https://example.com/",
      "https://example.com/path/with;semicolons;and=equals",
      "https://app.tevrin.fr/equipe?filtre=%E2%9C%93&tri=nom",
      "https://statics.example.com/assets/app.9b8c7d6e.css",
  };
  return urls;
}

void BM_Platform(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : sample_urls()) {
      auto url = platform::url_from_text(text);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_urls().size()));
}

void BM_GLib(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : sample_urls()) {
      platform::GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
      benchmark::DoNotOptimize(uri);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_urls().size()));
}

void BM_Curl(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : sample_urls()) {
      platform::Owned<CURLU> url(curl_url());
      CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_urls().size()));
}

BENCHMARK(BM_Platform);
BENCHMARK(BM_GLib);
BENCHMARK(BM_Curl);

// Keeps the CPU time per iteration of each benchmark for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its single run.
    for (const auto& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[name] = run.GetAdjustedCPUTime();
      else if (run.run_type == Run::RT_Iteration) times_[name] = run.GetAdjustedCPUTime();
    }
    for (const auto& [name, time] : medians_) times_[name] = time;
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

// Every library must accept every sample, or the comparison would be unfair.
bool all_samples_parse() {
  bool ok = true;
  for (const auto& text : sample_urls()) {
    const platform::GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    const platform::Owned<CURLU> curl(curl_url());
    const bool ours = platform::url_from_text(text).has_value();
    const bool glib = uri != nullptr;
    const bool lcurl = curl_url_set(curl.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (!ours || !glib || !lcurl) {
      std::fprintf(stderr, "not parsed by all (ours %d, glib %d, curl %d): %s\n", ours, glib, lcurl, text.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!all_samples_parse()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.times();
  const auto ratio = [&](const char* other) {
    if (!t.contains("BM_Platform") || !t.contains(other)) return;
    std::printf("time of ours / %s: %.2f (below 1 means faster)\n", other, t.at("BM_Platform") / t.at(other));
  };
  ratio("BM_GLib");
  ratio("BM_Curl");
  return 0;
}
