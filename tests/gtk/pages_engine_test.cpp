// The web engine agrees with the context generator: each embedded page, served by the page
// scheme, runs its inline script (its hash is admitted) and applies its style (the nonce matches,
// and a fresh one comes with every response); an inline script that differs from the hashed text,
// or a style element without this response's nonce, is blocked.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "backend_support.hpp"
#include "gtk_ptr.hpp"
#include "notifier.hpp"
#include "page_scheme.hpp"
#include "shell.hpp"

namespace {

using namespace std::chrono_literals;
using backend_test::spin_until;
using nlohmann::json;

// The page table with each page's text edited on the way out; the hashes stay those of the pages
// as built.
struct EditedPages final : platform::PageProvider {
  explicit EditedPages(std::function<void(std::string&)> editor) : edit(std::move(editor)) {}
  platform::EmbeddedPages inner = tevrin::embedded_pages();
  std::function<void(std::string&)> edit;
  void prepare_pages(platform::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view path) const override {
    auto page = inner.get_page(path);
    if (!page) return page;
    std::string text(page->begin(), page->end());
    edit(text);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> list_pages() const override {
    return inner.list_pages();
  }
  std::vector<platform::HashSource> page_hashes(std::string_view path) const override {
    return inner.page_hashes(path);
  }
};

platform::AppContext* context_with(std::function<void(std::string&)> edit) {
  auto* context = new platform::AppContext(tevrin::make_app_context(tevrin::embedded_pages()));
  context->pages = std::make_unique<EditedPages>(std::move(edit));
  return context;
}

const char* const RECORD_VIOLATIONS =
    "window.__violations = [];"
    "document.addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective));";

const char* const PROBE =
    "JSON.stringify({violations: window.__violations, text: document.body.innerText,"
    " margin: getComputedStyle(document.body).marginTop,"
    " background: getComputedStyle(document.body).backgroundColor,"
    " elements: document.body.getElementsByTagName('*').length,"
    " tooltip: (document.getElementById('notes') || {}).title || '',"
    " nonce: (document.querySelector('style') || {}).nonce || null, probe: window.__probe || null})";

// The start page's probe of the product origin: a fetch that never answers, or fails at once
// (`__failProbe`). The page's own clock tells when the probe began (its abort controller, made just
// before its timer), when it was sent, and when the page showed the unreachable state.
std::string probe_script(bool fails) {
  return std::string("window.__probe = {}; window.__failProbe = ") + (fails ? "true" : "false") + ";" +
         "window.AbortController = class extends AbortController {"
         "  constructor() { super(); __probe.began = performance.now(); }"
         "};"
         "window.fetch = (url, options) => new Promise((_, reject) => {"
         "  __probe.url = String(url); __probe.sent = performance.now();"
         "  if (__failProbe) reject(new TypeError('network error'));"
         "  options.signal.addEventListener('abort', () => reject(new DOMException('gave up', 'AbortError')));"
         "});"
         "new MutationObserver(() => {"
         "  if (!__probe.unreachable && document.body && document.body.innerText.includes('Tevrin est injoignable'))"
         "    __probe.unreachable = performance.now();"
         "}).observe(document, {subtree: true, childList: true, characterData: true});";
}

class PageEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    context_ = new platform::AppContext(tevrin::make_app_context(tevrin::embedded_pages()));
    // The inline script no longer matches its hash.
    altered_ = context_with([](std::string& page) { page.insert(page.find("<script>") + 8, "\n"); });
    // A second style element, after the page's own, whose nonce is not this response's.
    wrong_nonce_ = context_with([](std::string& page) {
      page.insert(page.find("</style>") + 8, "<style nonce=\"12345\">body { margin: 7px; }</style>");
    });
  }

  // Loads the URL in a fresh web view of a web context serving `context`, with `script` run at
  // document start, then reads the probe each time `until` asks, until it says yes or time runs
  // out.
  json load(const platform::AppContext& context, const std::string& url, const std::function<bool(const json&)>& until,
            std::chrono::milliseconds limit = 60s, const std::string& script = {}) {
    const platform::GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new());
    platform::gtk::register_page_scheme(web_context.get(), context);
    const platform::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const platform::Owned<WebKitUserScript> recorder(
        webkit_user_script_new(RECORD_VIOLATIONS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), recorder.get());
    if (!script.empty()) {
      const platform::Owned<WebKitUserScript> extra(
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), extra.get());
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                              "user-content-manager", content.get(), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    EXPECT_TRUE(spin_until([&] { return loaded; })) << url;

    json probe;
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      std::optional<std::string> answer;
      webkit_web_view_evaluate_javascript(
          WEBKIT_WEB_VIEW(view), PROBE, -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer out) {
            const platform::GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            auto& got = *static_cast<std::optional<std::string>*>(out);
            got = "null";
            if (value) got = platform::GCharPtr(jsc_value_to_string(value.get())).get();
          },
          &answer);
      spin_until([&] { return answer.has_value(); });
      probe = json::parse(answer.value_or("null"));
      if (!probe.is_null() && until(probe)) break;
      backend_test::spin_for(100ms);
    } while (std::chrono::steady_clock::now() < end);

    gtk_widget_destroy(window);
    return probe;
  }

  static platform::AppContext* context_;
  static platform::AppContext* altered_;
  static platform::AppContext* wrong_nonce_;
};

platform::AppContext* PageEngine::context_ = nullptr;
platform::AppContext* PageEngine::altered_ = nullptr;
platform::AppContext* PageEngine::wrong_nonce_ = nullptr;

bool text_has(const json& probe, const std::string& text) {
  return probe.at("text").get<std::string>().find(text) != std::string::npos;
}

TEST_F(PageEngine, StartPageScriptRunsAndStyleApplies) {
  // Without the shell the probe of the product origin fails (no network here): only the page's
  // own script can show the unreachable state.
  auto probe = load(*context_, "app://localhost/index.html",
                    [](const json& p) { return text_has(p, "Tevrin est injoignable"); });
  EXPECT_TRUE(text_has(probe, "Tevrin est injoignable")) << probe.dump();
  EXPECT_TRUE(probe.at("violations").empty()) << probe.dump();
  EXPECT_EQ(probe.at("margin"), "0px");
  EXPECT_EQ(probe.at("background"), "rgb(247, 247, 245)");
}

// The probe's time limit on the page's own clock: a probe without answer is given up 8000 ms after
// it began, not before; one that fails at once shows the unreachable state without waiting.
TEST_F(PageEngine, StartPageProbeShowsTheUnreachableStateAtItsTimeLimitOrAtOnce) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the probe fails at once" : "the probe gets no answer");
    auto probe = load(
        *context_, "app://localhost/index.html", [](const json& p) { return p.at("probe").contains("unreachable"); },
        60s, probe_script(fails));
    ASSERT_TRUE(text_has(probe, "Tevrin est injoignable")) << probe.dump();
    const json& times = probe.at("probe");
    EXPECT_TRUE(times.at("url").get<std::string>().ends_with("/api/health")) << times;
    const double shown = times.at("unreachable").get<double>();
    if (fails) {
      EXPECT_LT(shown - times.at("began").get<double>(), 8000) << "waited for the time limit";
    } else {
      // The page's clock counts whole milliseconds.
      EXPECT_GE(shown - times.at("began").get<double>(), 8000 - 1) << "given up early";
      EXPECT_LT(shown - times.at("sent").get<double>(), 2 * 8000) << "given up far later than the page's limit";
    }
  }
}

TEST_F(PageEngine, PillPageScriptRunsAndStyleApplies) {
  auto probe = load(*context_, "app://localhost/update-pill.html?version=1.4.0",
                    [](const json& p) { return text_has(p, "Tevrin 1.4.0 est prêt"); });
  EXPECT_TRUE(text_has(probe, "Tevrin 1.4.0 est prêt")) << probe.dump();
  EXPECT_TRUE(probe.at("violations").empty()) << probe.dump();
  EXPECT_EQ(probe.at("margin"), "0px");
}

TEST_F(PageEngine, PillNotesFromTheReleaseServerAreTextOnly) {
  const std::string markup = "<img src=x onerror=\"document.body.dataset.run=1\">\"'\n&amp;\xff";
  const std::string notes = markup + std::string(100 * 1024, 'n');
  const std::string url = "app://localhost/" + tevrin::pill_url({"1.4.0", notes});
  auto probe = load(*context_, url, [](const json& p) { return text_has(p, "Tevrin 1.4.0 est prêt"); });
  EXPECT_TRUE(text_has(probe, "Tevrin 1.4.0 est prêt")) << probe.dump().substr(0, 400);
  EXPECT_TRUE(probe.at("violations").empty()) << probe.at("violations").dump();
  EXPECT_EQ(probe.at("elements"), 7) << "the stage, the pill, the label, three buttons, the script: nothing added";
  // The invalid byte arrives as U+FFFD; everything else as written.
  const std::string tooltip = probe.at("tooltip");
  EXPECT_EQ(tooltip.substr(0, markup.size() + 2), markup.substr(0, markup.size() - 1) + "\xEF\xBF\xBD");
  EXPECT_EQ(tooltip.size(), notes.size() + 2);
}

TEST_F(PageEngine, AnAlteredInlineScriptIsBlocked) {
  auto probe = load(*altered_, "app://localhost/index.html", [](const json& p) { return !p.at("violations").empty(); });
  ASSERT_FALSE(probe.at("violations").empty()) << probe.dump();
  EXPECT_TRUE(probe.at("violations")[0].get<std::string>().starts_with("script-src")) << probe.dump();
  EXPECT_FALSE(text_has(probe, "Tevrin est injoignable"));
  // The style still applies: only the script was refused.
  EXPECT_EQ(probe.at("margin"), "0px");
}

TEST_F(PageEngine, AStyleWithoutThisResponsesNonceIsNotApplied) {
  // The configured policy keeps 'unsafe-inline' for styles; only a nonce in the served policy makes
  // the engine ignore it.
  auto probe =
      load(*wrong_nonce_, "app://localhost/index.html", [](const json& p) { return !p.at("violations").empty(); });
  EXPECT_EQ(probe.at("margin"), "0px") << probe.dump();
  ASSERT_FALSE(probe.at("violations").empty()) << probe.dump();
  EXPECT_TRUE(probe.at("violations")[0].get<std::string>().starts_with("style-src")) << probe.dump();
}

TEST_F(PageEngine, EveryLoadOfAPageGetsAFreshNonce) {
  std::vector<std::string> nonces;
  for (int load_count = 0; load_count < 2; ++load_count) {
    auto probe = load(*context_, "app://localhost/index.html", [](const json& p) { return p.at("nonce").is_string(); });
    ASSERT_TRUE(probe.at("nonce").is_string()) << probe.dump();
    nonces.push_back(probe.at("nonce"));
    EXPECT_EQ(probe.at("margin"), "0px") << probe.dump();
  }
  EXPECT_FALSE(nonces[0].empty());
  EXPECT_NE(nonces[0], nonces[1]);
}

}  // namespace
