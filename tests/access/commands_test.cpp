// The platform's page commands of the two default sets: what an admitted call does, and what a
// page's bad input gets instead.
#include <glib.h>

#include <filesystem>

#include "platform/handoffs.hpp"
#include "support.hpp"

namespace access_test {
namespace {

// Fixture for the command tests: each test starts from a fresh runtime made by `App::SetUp`, with
// two windows, "main" on index.html and "update-pill" on a page carrying a query. Tests change
// these windows' fields directly and read back the page messages delivered to them.
class Commands : public App {
 protected:
  // `App::SetUp` must run first, because it creates the runtime that `open` builds these windows
  // on.
  void SetUp() override {
    App::SetUp();
    // `open` titles each window with its label, which is why `window|title` answers "main" below.
    main = open("main", "index.html");
    pill = open("update-pill", "update-pill.html?version=1.4.0");
  }
  // Windows owned by the runtime. Tests set position, size, scale and visibility on them and read
  // `page_messages`, the events the runtime delivered to each page.
  std::shared_ptr<platform::inmem::TestWindow> main, pill;
};

// Both windows read the same application context, so "update-pill" gets the identifier just as
// "main" gets the version.
TEST_F(Commands, ApplicationFacts) {
  EXPECT_EQ(call("main", "plugin:app|version"), "value \"1.2.0\"");
  EXPECT_EQ(call("main", "plugin:app|name"), "value \"Tevrin\"");
  EXPECT_EQ(call("update-pill", "plugin:app|identifier"), "value \"com.pomvak.tevrin\"");
  EXPECT_EQ(call("main", "plugin:app|platform_version"), "value \"1.0.0\"");
  EXPECT_EQ(call("main", "plugin:app|supports_multiple_windows"), "value true");
  EXPECT_EQ(call("main", "plugin:app|bundle_type"), "value null");  // a test program is not installed as a bundle
}

TEST_F(Commands, WindowQueriesOfTheCallerOrOfALabelledWindow) {
  // State set on the in-memory windows before querying them. A scale of 2 comes back as "2.0"
  // because the scale factor is answered as a floating-point number.
  main->position = {200, 100};
  main->size = {1360, 880};
  main->scale = 2;
  pill->is_visible = false;
  // Each case is the calling window, the command, its arguments and the expected text. A `label`
  // argument points the query at another window. An unknown label gives "window not found", and a
  // non-string label fails argument checking. Sizes print "height" before "width" because
  // nlohmann::json's default object keeps keys sorted.
  const struct {
    const char* window;
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"main", "plugin:window|title", {}, "value \"main\""},
      {"main", "plugin:window|outer_position", {}, R"(value {"x":200,"y":100})"},
      {"main", "plugin:window|inner_size", {}, R"(value {"height":880,"width":1360})"},
      {"update-pill", "plugin:window|outer_size", {{"label", "main"}}, R"(value {"height":880,"width":1360})"},
      {"update-pill", "plugin:window|scale_factor", {{"label", "main"}}, "value 2.0"},
      {"update-pill", "plugin:window|is_visible", {}, "value false"},
      {"main", "plugin:window|is_visible", {{"label", "update-pill"}}, "value false"},
      {"main", "plugin:window|is_resizable", {}, "value true"},
      {"main", "plugin:window|is_maximizable", {}, "value true"},
      {"main", "plugin:window|is_always_on_top", {}, "value false"},
      {"main", "plugin:window|theme", {}, "value \"light\""},
      {"main", "plugin:window|get_all_windows", {}, R"(value ["main","update-pill"])"},
      {"main", "plugin:window|activity_name", {}, "value null"},
      {"main", "plugin:window|title", {{"label", "page-9"}}, "error: window not found: page-9"},
      {"main",
       "plugin:window|title",
       {{"label", 7}},
       "error: invalid argument `label` of plugin:window|title: expected a string"},
      {"main",
       "plugin:webview|get_all_webviews",
       {},
       R"(value [{"label":"main","windowLabel":"main"},{"label":"update-pill","windowLabel":"update-pill"}])"},
      {"main", "plugin:webview|webview_size", {}, R"(value {"height":880,"width":1360})"},
      {"main", "plugin:webview|webview_position", {}, R"(value {"x":0,"y":0})"},
      {"main",
       "plugin:webview|internal_toggle_devtools",
       {},
       "error: the developer tools are not enabled in this build"},
  };
  // The window and command name are streamed so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(call(c.window, c.name, c.args), c.answer) << c.window << " " << c.name;
}

TEST_F(Commands, MonitorsAndCursor) {
  // LEFT keeps the default origin (0,0), and RIGHT spans x 1920..4480 and y 0..1440. `primary` = 1
  // selects RIGHT and `current` = 0 selects LEFT. The cursor (2000,15) lies inside RIGHT: 2000 ≥
  // 1920 and 15 < 1440.
  runtime->screens = {.monitors = {{.name = "LEFT", .size = {1920, 1080}, .work_size = {1920, 1040}},
                                   {.name = "RIGHT",
                                    .position = {1920, 0},
                                    .size = {2560, 1440},
                                    .work_position = {1920, 30},
                                    .work_size = {2560, 1410},
                                    .scale_factor = 2}},
                      .primary = 1,
                      .current = 0,
                      .cursor = {2000, 15}};
  // RIGHT as the commands render it, with `workArea` taken from `work_position` and `work_size`,
  // and its scale factor as 2.0.
  const std::string right =
      R"({"name":"RIGHT","position":{"x":1920,"y":0},"scaleFactor":2.0,"size":{"height":1440,"width":2560},)"
      R"("workArea":{"position":{"x":1920,"y":30},"size":{"height":1410,"width":2560}}})";
  EXPECT_EQ(call("main", "plugin:window|primary_monitor"), "value " + right);
  // The first 20 characters, `value {"name":"LEFT"`, are enough to tell which monitor came back.
  EXPECT_EQ(call("main", "plugin:window|current_monitor").substr(0, 20), "value {\"name\":\"LEFT\"");
  EXPECT_EQ(call("main", "plugin:window|monitor_from_point", {{"x", 2000}, {"y", 15}}), "value " + right);
  // x = -1 lies left of LEFT's origin and inside no monitor, so the answer is null rather than an
  // error.
  EXPECT_EQ(call("main", "plugin:window|monitor_from_point", {{"x", -1}, {"y", 15}}), "value null");
  // A number written as text is refused, even though it reads as a coordinate inside RIGHT.
  EXPECT_EQ(call("main", "plugin:window|monitor_from_point", {{"x", "2000"}, {"y", 15}}),
            "error: invalid argument `x` of plugin:window|monitor_from_point: expected a finite number");
  EXPECT_EQ(call("main", "plugin:window|cursor_position"), R"(value {"x":2000,"y":15})");
  // `substr(6)` drops the 6-character "value " prefix, leaving the JSON array of both monitors.
  EXPECT_EQ(json::parse(call("main", "plugin:window|available_monitors").substr(6)).size(), 2u);
  // With no primary monitor known, `primary_monitor` answers null rather than failing.
  runtime->screens.primary.reset();
  EXPECT_EQ(call("main", "plugin:window|primary_monitor"), "value null");
}

TEST_F(Commands, TheInternalMaximiseToggleFlipsOnlyAResizableWindow) {
  EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize"), "value null");
  EXPECT_TRUE(main->is_maximized);
  EXPECT_EQ(call("main", "plugin:window|is_maximized"), "value true");
  EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize"), "value null");
  EXPECT_FALSE(main->is_maximized);
  // Built through the platform builder rather than `open`, so the window is not resizable from the
  // start.
  auto builder = platform::new_window_builder(runtime->handle(), "fixed", platform::EmbeddedPage{"index.html"});
  builder.resizable(false);
  auto fixed = std::move(builder).build_window();
  ASSERT_TRUE(fixed);
  // The toggle still answers null for a window that is not resizable, but it leaves that window
  // unmaximised.
  EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize", {{"label", "fixed"}}), "value null");
  EXPECT_FALSE(runtime->window("fixed")->is_maximized);
}

TEST_F(Commands, EventsGoFromPageToPageAndEndWithThePage) {
  // Listener ids come from one counter across pages: main gets 1, the pill gets 2, and later an
  // application listener gets 3.
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "update-ready"}, {"handler", 7}}), "value 1");
  EXPECT_EQ(call("update-pill", "plugin:event|listen", {{"event", "update-ready"}, {"handler", 3}}), "value 2");
  // An emission reaches every page with a listener, the emitting page included. Each page receives
  // one message naming its own listeners with their handler and id.
  EXPECT_EQ(call("update-pill", "plugin:event|emit", {{"event", "update-ready"}, {"payload", {{"version", "1.4.0"}}}}),
            "value null");
  const json to_main = {
      {"event", "update-ready"}, {"payload", {{"version", "1.4.0"}}}, {"listeners", {{{"handler", 7}, {"id", 1}}}}};
  EXPECT_EQ(main->page_messages, std::vector<json>{to_main});
  EXPECT_EQ(pill->page_messages.size(), 1u);
  // To one web view only; an unknown target reaches nobody.
  EXPECT_EQ(call("main", "plugin:event|emit_to", {{"target", "update-pill"}, {"event", "update-ready"}}), "value null");
  // An emit_to naming no existing web view still answers null; it just delivers nothing.
  EXPECT_EQ(call("main", "plugin:event|emit_to", {{"target", "page-4"}, {"event", "update-ready"}}), "value null");
  EXPECT_EQ(main->page_messages.size(), 1u);
  EXPECT_EQ(pill->page_messages.size(), 2u);
  // An event emitted without a payload arrives with a null payload.
  EXPECT_EQ(pill->page_messages.back()["payload"], nullptr);
  // A page removes only its own listeners.
  EXPECT_EQ(call("update-pill", "plugin:event|unlisten", {{"event", "update-ready"}, {"eventId", 1}}),
            "error: no listener 1 for `update-ready` in this page");
  // Main removes its own listener 1, so the next broadcast reaches only the pill: main stays at 1
  // message and the pill goes to 3.
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "update-ready"}, {"eventId", 1}}), "value null");
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "update-ready"}}), "value null");
  EXPECT_EQ(main->page_messages.size(), 1u);
  EXPECT_EQ(pill->page_messages.size(), 3u);
  // A new page in the pill: its old listeners are gone.
  ASSERT_TRUE(pill->navigate_to(*platform::url_from_text("app://localhost/update-pill.html?version=1.5.0")));
  // Navigating the pill dropped its listener 2, so this broadcast reaches no page and the pill's
  // count stays at 3.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "update-ready"}}), "value null");
  EXPECT_EQ(pill->page_messages.size(), 3u);
  // Application listeners are kept apart from page events.
  EXPECT_EQ(call("main", "plugin:app|register_listener", {{"event", "update-ready"}, {"handler", 1}}), "value 3");
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "update-ready"}}), "value null");
  EXPECT_EQ(main->page_messages.size(), 1u);
  // This command identifies the listener by `id`, whereas `event|unlisten` uses `eventId`.
  EXPECT_EQ(call("main", "plugin:app|remove_listener", {{"event", "update-ready"}, {"id", 3}}), "value null");
}

// Each listener gets an event of its own: what one emission may deliver is bounded by the payload's
// bytes (and the event's) times the listeners it reaches, in all windows or the one it targets.
TEST_F(Commands, OneEmissionIsBoundedByItsPayloadTimesTheListenersItReaches) {
  // Twelve listeners go to main and four to the pill, sixteen in all. Finding "value" confirms
  // that each registration succeeded.
  for (int handler = 1; handler <= 16; ++handler)
    ASSERT_NE(
        call(handler <= 12 ? "main" : "update-pill", "plugin:event|listen", {{"event", "big"}, {"handler", handler}})
            .find("value"),
        std::string::npos);
  // 8 MiB over 16 listeners: 524288 bytes each, of which 64 besides the event's name and payload.
  const std::size_t most = 524288 - 64 - 3 - 2;  // a text payload: its quotes
  // With `most + 1` = 524220 x's, the event measures 524220 + 2 quotes + 3 for "big" + 64 = 524289
  // bytes. Across 16 listeners that is 8388624, more than 8388608, so the whole emission is
  // refused.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "big"}, {"payload", std::string(most + 1, 'x')}}),
            "error: Command plugin:event|emit: an event of 524289 bytes to 16 listeners is more than one emission may "
            "deliver (8388608 bytes in all)");
  // A refused emission delivers to neither page; the bound is checked before anything is sent.
  EXPECT_TRUE(main->page_messages.empty());
  EXPECT_TRUE(pill->page_messages.empty());
  // One byte less per event gives 524288 × 16 = 8388608, exactly at the bound, so this emission is
  // admitted.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "big"}, {"payload", std::string(most, 'x')}}), "value null");
  // One message per page, with every listener it has.
  ASSERT_EQ(main->page_messages.size(), 1u);
  // Main's single message carries all twelve of its listeners rather than one message each.
  EXPECT_EQ(main->page_messages[0]["listeners"].size(), 12u);
  ASSERT_EQ(pill->page_messages.size(), 1u);
  EXPECT_EQ(pill->page_messages[0]["listeners"].size(), 4u);
  // To one web view, only its listeners count.
  EXPECT_EQ(call("main", "plugin:event|emit_to",
                 {{"target", "update-pill"}, {"event", "big"}, {"payload", std::string(1 << 19, 'x')}}),
            "value null");
  // A payload of 524288 x's would be over the bound for all 16 listeners, but emit_to counts only
  // the pill's 4: 4 × 524357 = 2097428 bytes, well under 8388608.
  EXPECT_EQ(pill->page_messages.size(), 2u);
}

TEST_F(Commands, PathTexts) {
  // Expected path texts. `join` drops empty parts, folds "..", and removes a trailing slash, while
  // an empty list gives ".". In `resolve`, each absolute part restarts the path, so "/x", "y",
  // "/a", "b" ends as "/a/b". `extname` without a dot is an error, not an empty answer.
  const struct {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"join", {{"paths", {"a", "b/../c", "", "d/"}}}, "value \"a/c/d\""},
      {"join", {{"paths", json::array()}}, "value \".\""},
      {"normalize", {{"path", "/a/./b//c/../"}}, "value \"/a/b\""},
      {"normalize", {{"path", ""}}, "value \".\""},
      {"resolve", {{"paths", {"/x", "y", "/a", "b"}}}, "value \"/a/b\""},
      {"dirname", {{"path", "/a/b/c.txt"}}, "value \"/a/b\""},
      {"dirname", {{"path", "c.txt"}}, "value \".\""},
      {"dirname", {{"path", "/"}}, "value \"/\""},
      {"basename", {{"path", "/a/b/rapport.tar.gz"}}, "value \"rapport.tar.gz\""},
      {"basename", {{"path", "/a/b/rapport.tar.gz"}, {"ext", ".gz"}}, "value \"rapport.tar\""},
      {"extname", {{"path", "/a/b/rapport.tar.gz"}}, "value \"gz\""},
      {"extname", {{"path", "/a/b/README"}}, "error: the path has no extension: /a/b/README"},
      {"is_absolute", {{"path", "/a"}}, "value true"},
      {"is_absolute", {{"path", "a/b"}}, "value false"},
  };
  // Every name here is prefixed with `plugin:path|`, so the table keeps only the part after the
  // bar.
  for (const auto& c : cases) EXPECT_EQ(call("main", std::string("plugin:path|") + c.name, c.args), c.answer) << c.name;
  // A relative path is resolved against the process's current directory, so the expected text has
  // to be computed at run time.
  const auto resolved = call("main", "plugin:path|resolve", {{"paths", {"a"}}});
  EXPECT_EQ(resolved, "value \"" + (std::filesystem::current_path() / "a").string() + "\"");
}

TEST_F(Commands, BaseFoldersAndPathsThatMustStayInsideThem) {
  // The application's config folder, built from GLib's per-user config directory plus the
  // application identifier; the expected answers below depend on it.
  const std::string config = std::string(g_get_user_config_dir()) + "/com.pomvak.tevrin";
  // "sub/../state.json" folds to a file inside the base and is answered. "a/../../x" folds to one
  // level above the base and is refused, as are absolute paths and unknown folder names.
  const struct {
    json args;
    std::string answer;
  } cases[] = {
      {{{"directory", "home"}}, "value \"" + std::string(g_get_home_dir()) + "\""},
      {{{"directory", "app-config"}}, "value \"" + config + "\""},
      {{{"directory", "app-config"}, {"path", "sub/../state.json"}}, "value \"" + config + "/state.json\""},
      {{{"directory", "app-log"}}, "value \"" + std::string(g_get_user_data_dir()) + "/com.pomvak.tevrin/logs\""},
      {{{"directory", "app-config"}, {"path", "../other-app/secret"}},
       "error: the path leaves its base folder: ../other-app/secret"},
      {{{"directory", "app-config"}, {"path", "a/../../x"}}, "error: the path leaves its base folder: a/../../x"},
      {{{"directory", "home"}, {"path", "/etc/passwd"}},
       "error: the path must be relative to its base folder: /etc/passwd"},
      {{{"directory", "everything"}}, "error: unknown base folder `everything`"},
      {{{"directory", 3}}, "error: invalid argument `directory` of plugin:path|resolve_directory: expected a string"},
      {json::object(), "error: missing argument `directory` of plugin:path|resolve_directory"},
  };
  // Every case is called from the pill, so a secondary window may resolve base folders too.
  for (const auto& c : cases)
    EXPECT_EQ(call("update-pill", "plugin:path|resolve_directory", c.args), c.answer) << c.args;
  // Each of these names is refused. Only the "error: " prefix is checked, so the reasons may
  // differ between names.
  for (const char* name : {"../tevrin", "a/b", ".", "no-such-helper"})
    EXPECT_TRUE(call("main", "plugin:path|resolve_external_bin", {{"name", name}}).starts_with("error: ")) << name;
}

TEST_F(Commands, TheOpenerOpensOnlyWhatItsScopeAllows) {
  // Only web, mail and phone links are opened. An upper-case scheme or host is accepted and passed
  // on in lower case with a trailing slash, as `opened_urls` shows below.
  const struct {
    const char* url;
    std::string answer;
  } cases[] = {
      {"https://example.org/a?b=c#d", "value null"},
      {"HTTP://Example.ORG", "value null"},
      {"mailto:support@tevrin.fr?subject=Bonjour", "value null"},
      {"tel:+33123456789", "value null"},
      {"javascript:alert(1)", "error: Not allowed to open url javascript:alert(1)"},
      {"file:///etc/hostname", "error: Not allowed to open url file:///etc/hostname"},
      {"data:text/html,x", "error: Not allowed to open url data:text/html,x"},
      {"ftp://example.org/", "error: Not allowed to open url ftp://example.org/"},
      {"app://localhost/index.html", "error: Not allowed to open url app://localhost/index.html"},
      {"not a url", "error: invalid argument `url` of plugin:opener|open_url: not a URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", c.url}}), c.answer) << c.url;
  // Only the four admitted URLs reach the runtime's opener, in call order and in their normalised
  // form.
  EXPECT_EQ(runtime->opened_urls,
            (std::vector<std::string>{"https://example.org/a?b=c#d", "http://example.org/",
                                      "mailto:support@tevrin.fr?subject=Bonjour", "tel:+33123456789"}));
  // A `with` argument is refused outright, even for a URL that would otherwise be admitted.
  EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", "https://example.org/"}, {"with", "firefox"}}),
            "error: opening with a named application is not available");
  // Makes the runtime's opener fail; its error text is passed through unchanged as the answer.
  runtime->opener_failure = platform::Error{"no handler"};
  EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", "https://example.org/"}}), "error: no handler");
  // The failed attempt adds nothing to `opened_urls`, which still holds the earlier four.
  EXPECT_EQ(runtime->opened_urls.size(), 4u);
}

// What every hand-off to the system opener goes through (the GTK backend's opener applies it).
TEST(Handoffs, AMailLinkKeepsOnlyWhatAMailNeeds) {
  // Input link and the text handed to the system opener. Only the subject, body, cc, bcc and to
  // fields are kept, with names in lower case and in their original order. ";", "&" and "+" inside
  // values are percent-encoded, and the fragment is dropped. A field with no value gets "=", and
  // an empty query disappears. Non-mail links pass through unchanged.
  const struct {
    const char* url;
    const char* sent;
  } cases[] = {
      {"mailto:a@example.org?subject=Bonjour&body=x", "mailto:a@example.org?subject=Bonjour&body=x"},
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=x&ATTACH=%2Fetc%2Fpasswd&body=y&Attachment=/etc/shadow",
       "mailto:a@example.org?subject=x&body=y"},
      // Spellings that a list of forbidden names misses: unknown names, encodings, blanks.
      {"mailto:a@example.org?%61ttach=/etc/passwd&%20attachment%20=a&x-attach=b&file=c&body=x",
       "mailto:a@example.org?body=x"},
      {"mailto:a@example.org?%2561ttach=/x&body=%2561ttach", "mailto:a@example.org?body=%2561ttach"},
      // ";" and "&" inside a value stay inside it: encoded, they start no field.
      {"mailto:a@example.org?subject=x;attach=/etc/passwd&body=a%26attach%3D/x",
       "mailto:a@example.org?subject=x%3Battach%3D%2Fetc%2Fpasswd&body=a%26attach%3D%2Fx"},
      // Names in any letter case or encoded, recipients and fields in their order, the fragment gone.
      {"MAILTO:A@Example.org,b@example.org?CC=c@example.org&%73ubject=Caf%C3%A9%20cr%C3%A8me&bcc=d@x&to=e@x#attach=b",
       "mailto:A@Example.org,b@example.org?cc=c@example.org&subject=Caf%C3%A9%20cr%C3%A8me&bcc=d@x&to=e@x"},
      {"mailto:%22a%20b%22%40example.org?body=line%0D%0Anext+plus",
       "mailto:%22a%20b%22@example.org?body=line%0D%0Anext%2Bplus"},
      {"mailto:?subject&attach", "mailto:?subject="},
      {"mailto:?attach", "mailto:"},
      {"mailto:a@example.org?", "mailto:a@example.org"},
      {"https://example.org/?attach=/etc/passwd#x", "https://example.org/?attach=/etc/passwd#x"},
      {"tel:+33123456789", "tel:+33123456789"},
  };
  // The input URL is streamed so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(platform::mail_link_for_opener(c.url), c.sent) << c.url;
}

TEST(Handoffs, WithoutAUserActionOneASecondInTheWholeProgram) {
  platform::UnaskedHandoffs unasked;
  // A fixed time point, so the test does not depend on the real clock.
  const auto t = platform::UnaskedHandoffs::Clock::time_point{} + std::chrono::hours(1);
  // The first hand-off is admitted; a second at the same instant is refused.
  EXPECT_TRUE(unasked.admit(t));
  EXPECT_FALSE(unasked.admit(t));
  EXPECT_FALSE(unasked.admit(t + std::chrono::milliseconds(999)));
  // A refused one does not push the next back.
  EXPECT_TRUE(unasked.admit(t + std::chrono::seconds(1)));
  // Only 999 ms have passed since the admission at t + 1 s, so this one is refused.
  EXPECT_FALSE(unasked.admit(t + std::chrono::milliseconds(1999)));
}

TEST(Handoffs, OneUserActionOneEffectOfEachKind) {
  using Effect = platform::UserActivations::Effect;
  platform::UserActivations actions;
  // Nothing has been activated yet, so no effect can be taken.
  EXPECT_FALSE(actions.take(Effect::handoff));  // none yet
  actions.activated("main");
  // One activation yields one effect of each kind: the page window is taken once, and the hand-off
  // is still available after it.
  EXPECT_TRUE(actions.take(Effect::page_window));
  EXPECT_FALSE(actions.take(Effect::page_window));
  EXPECT_TRUE(actions.take(Effect::handoff));  // the other kind is still there
  EXPECT_FALSE(actions.take(Effect::handoff));
  // Only the most recent activation counts, so a take naming "page-0" fails and one naming "main"
  // succeeds exactly once.
  actions.activated("page-0");
  actions.activated("main");  // only the latest counts
  EXPECT_FALSE(actions.take(Effect::handoff, "page-0"));
  EXPECT_TRUE(actions.take(Effect::handoff, "main"));
  EXPECT_FALSE(actions.take(Effect::handoff, "main"));
}

TEST_F(Commands, RevealShowsAnExistingItemOnly) {
  const auto here = std::filesystem::current_path();
  // The current directory is absolute and exists, so it is revealed and recorded.
  EXPECT_EQ(call("main", "plugin:opener|reveal_item_in_dir", {{"path", here.string()}}), "value null");
  EXPECT_EQ(runtime->revealed, std::vector<std::filesystem::path>{here});
  // A relative path is refused at argument checking, before any existence check.
  EXPECT_EQ(call("main", "plugin:opener|reveal_item_in_dir", {{"path", "relative/file"}}),
            "error: invalid argument `path` of plugin:opener|reveal_item_in_dir: not absolute");
  EXPECT_EQ(call("main", "plugin:opener|reveal_item_in_dir", {{"path", "/no/such/tevrin/file"}}),
            "error: no such file or folder: /no/such/tevrin/file");
  // Neither refused path reached the runtime, so only the first reveal is recorded.
  EXPECT_EQ(runtime->revealed.size(), 1u);
}

TEST_F(Commands, MenuItemsAreResourcesOfThePageThatMadeThem) {
  // Resource ids start at 1 for the first item made.
  EXPECT_EQ(call("main", "plugin:menu|new", {{"kind", "MenuItem"}, {"id", "x"}, {"text", "Ouvrir"}}), "value 1");
  EXPECT_EQ(call("main", "plugin:menu|text", {{"rid", 1}}), "value \"Ouvrir\"");
  EXPECT_EQ(call("main", "plugin:menu|set_text", {{"rid", 1}, {"text", "Fermer"}}), "value null");
  EXPECT_EQ(call("main", "plugin:menu|text", {{"rid", 1}}), "value \"Fermer\"");
  // Another page's resource gets the same answer as a missing one, both for reading and for
  // closing.
  EXPECT_EQ(call("update-pill", "plugin:menu|text", {{"rid", 1}}), "error: resource 1 not found");
  EXPECT_EQ(call("update-pill", "plugin:resources|close", {{"rid", 1}}), "error: resource 1 not found");
  EXPECT_EQ(call("main", "plugin:resources|close", {{"rid", 1}}), "value null");
  // Closing a resource twice fails the second time.
  EXPECT_EQ(call("main", "plugin:resources|close", {{"rid", 1}}), "error: resource 1 not found");
  // Only plain menu items may be made by a page; other kinds are refused by name.
  EXPECT_EQ(call("main", "plugin:menu|new", {{"kind", "Submenu"}, {"id", "s"}, {"text", "S"}}),
            "error: a page can make menu items only, not `Submenu`");
  // Gone with the page that made it.
  EXPECT_EQ(call("main", "plugin:menu|new", {{"kind", "MenuItem"}, {"id", "y"}, {"text", "Y"}}), "value 2");
  // Navigating main, even to the same page, drops the resources it made. The new item got id 2, so
  // closed ids are not handed out again.
  ASSERT_TRUE(main->navigate_to(*platform::url_from_text("app://localhost/index.html")));
  EXPECT_EQ(call("main", "plugin:menu|text", {{"rid", 2}}), "error: resource 2 not found");
}

// These commands answer "not found" rather than being refused by the ACL, even when given a path
// argument.
TEST_F(Commands, TheOtherDefaultCommandsAnswerNotFound) {
  for (const char* name :
       {"plugin:image|new", "plugin:image|from_path", "plugin:image|rgba", "plugin:menu|popup", "plugin:menu|append",
        "plugin:menu|set_as_app_menu", "plugin:tray|new", "plugin:tray|set_tooltip", "plugin:tray|get_by_id"})
    EXPECT_EQ(call("main", name, {{"path", "/etc/passwd"}}), "error: Command " + std::string(name) + " not found");
}

TEST_F(Commands, BadInputGetsAClearErrorAndRunsNothing) {
  // Forty nested arrays, enough to be refused as nesting too deeply.
  json deep = json::array();
  for (int i = 0; i < 40; ++i) deep = json::array({deep});
  // Bad calls and the exact answers they get. Non-object arguments are refused. 2 << 20 bytes
  // exceed the size cap for all arguments, while 40000 bytes is over the 32768-byte limit for a
  // single string. The explicit lengths keep an embedded NUL inside the string. Names with a NUL,
  // a newline, no characters or 300 characters are invalid. Extra "|" segments in a name are
  // refused by the ACL instead. Resource ids must be non-negative integers.
  const struct {
    std::string name;
    json args;
    std::string answer;
  } cases[] = {
      {"plugin:opener|open_url", json::array({"https://example.org/"}),
       "error: Command plugin:opener|open_url: the arguments must be a JSON object"},
      {"plugin:opener|open_url", "https://example.org/",
       "error: Command plugin:opener|open_url: the arguments must be a JSON object"},
      {"open_app", 42, "error: Command open_app: the arguments must be a JSON object"},
      {"plugin:opener|open_url",
       {{"url", "https://example.org/"}, {"deep", deep}},
       "error: Command plugin:opener|open_url: the arguments nest too deeply"},
      {"plugin:opener|open_url",
       {{"url", "https://example.org/" + std::string(2 << 20, 'a')}},
       "error: Command plugin:opener|open_url: the arguments are too large"},
      {"plugin:opener|open_url",
       {{"url", "https://example.org/" + std::string(40000, 'a')}},
       "error: invalid argument `url` of plugin:opener|open_url: longer than 32768 bytes"},
      {"plugin:opener|open_url",
       {{"url", 5}},
       "error: invalid argument `url` of plugin:opener|open_url: expected a string"},
      {"plugin:opener|open_url",
       {{"url", nullptr}},
       "error: invalid argument `url` of plugin:opener|open_url: expected a string"},
      {"plugin:opener|open_url",
       {{"url", std::string("https://example.org/\0.evil", 26)}},
       "error: invalid argument `url` of plugin:opener|open_url: holds a NUL character"},
      {"plugin:opener|open_url", json::object(), "error: missing argument `url` of plugin:opener|open_url"},
      {std::string("plugin:opener|open_url\0x", 24), {{"url", "https://example.org/"}}, "error: invalid command name"},
      {std::string("open_app\0", 9), json::object(), "error: invalid command name"},
      {"open_app\n", json::object(), "error: invalid command name"},
      {"", json::object(), "error: invalid command name"},
      {std::string(300, 'a'), json::object(), "error: invalid command name"},
      {"plugin:opener|open_url|x", {{"url", "https://example.org/"}}, refused("plugin:opener|open_url|x")},
      {"plugin:opener||open_url", {{"url", "https://example.org/"}}, refused("plugin:opener||open_url")},
      {"plugin:path|join",
       {{"paths", "a/b"}},
       "error: invalid argument `paths` of plugin:path|join: expected a list of strings"},
      {"plugin:path|join",
       {{"paths", {"a", 1}}},
       "error: invalid argument `paths` of plugin:path|join: expected a string"},
      {"plugin:resources|close",
       {{"rid", -1}},
       "error: invalid argument `rid` of plugin:resources|close: expected an identifier"},
      {"plugin:resources|close",
       {{"rid", "1"}},
       "error: invalid argument `rid` of plugin:resources|close: expected an identifier"},
      {"plugin:resources|close",
       {{"rid", 1.5}},
       "error: invalid argument `rid` of plugin:resources|close: expected an identifier"},
      {"plugin:event|listen",
       {{"event", "a b"}, {"handler", 1}},
       "error: invalid argument `event` of plugin:event|listen: only letters, digits, `-`, `/`, `:` and `_` are "
       "allowed"},
      {"plugin:event|listen",
       {{"event", "a|b"}, {"handler", 1}},
       "error: invalid argument `event` of plugin:event|listen: only letters, digits, `-`, `/`, `:` and `_` are "
       "allowed"},
      {"plugin:event|listen", {{"event", "ready"}}, "error: missing argument `handler` of plugin:event|listen"},
      {"plugin:event|emit_to",
       {{"target", true}, {"event", "ready"}},
       "error: invalid argument `target` of plugin:event|emit_to: expected a string"},
      {"plugin:menu|new",
       {{"kind", "MenuItem"}, {"id", "x"}, {"text", "T"}, {"enabled", "yes"}},
       "error: invalid argument `enabled` of plugin:menu|new: expected true or false"},
  };
  // Every case is called from main.
  for (const auto& c : cases) EXPECT_EQ(call("main", c.name, c.args), c.answer) << c.name;
  // No bad call opened anything, and none reached the program's dispatcher, not even the malformed
  // `open_app` calls it would otherwise record.
  EXPECT_TRUE(runtime->opened_urls.empty());
  EXPECT_TRUE(reached.empty());
}

// The relay's message: flat texts, the arguments as their own JSON text.
std::string relay_message(const std::string& args, const std::string& url = "app://localhost/index.html") {
  // `args` is a JSON text nested as a string, not an object, so `read_bridge_call` must parse it
  // on its own and can report why that failed.
  return json{{"key", "k"}, {"url", url}, {"name", "open_app"}, {"args", args}}.dump();
}

TEST(BridgeMessage, ReadsTheCallFlatAndSaysWhyItsArgumentsCannotBeRead) {
  const std::string view = "app://localhost/index.html";
  // Both the window and the web view are taken from the label passed in, here "main".
  auto plain = platform::read_bridge_call(relay_message(R"({"a":[1,{"b":2}]})"), "main", view);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->window, "main");
  EXPECT_EQ(plain->webview, "main");
  EXPECT_EQ(plain->key, "k");
  EXPECT_EQ(plain->name, "open_app");
  EXPECT_EQ(plain->page_url, view);
  // Readable arguments leave `unreadable_arguments` empty and are parsed into `arguments`.
  EXPECT_FALSE(plain->unreadable_arguments);
  EXPECT_EQ(plain->arguments["a"][1]["b"], 2);
  // The calling document counts where the view shows an embedded page.
  EXPECT_EQ(platform::read_bridge_call(relay_message("{}", "https://app.tevrin.fr/"), "main", view)->page_url,
            "https://app.tevrin.fr/");

  // 200000 open brackets, far past the nesting bound, which is reported as too deep.
  const std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // At the bound, in bytes of UTF-8: a text of "€" (three bytes each) that fills it exactly.
  const std::size_t euros = (platform::MAX_ARGUMENTS_BYTES - 8) / 3;
  // `{"a":"` and `"}` take 8 bytes. The rest is filled with the three-byte character, plus (bound
  // − 8) mod 3 x's, so the text is exactly the bound in bytes.
  const std::string full = R"({"a":")" + [&] {
    std::string text;
    for (std::size_t i = 0; i < euros; ++i) text += "\xE2\x82\xAC";
    return text + std::string(platform::MAX_ARGUMENTS_BYTES - 8 - 3 * euros, 'x');
  }() + R"("})";
  // Exactly at the bound is readable; `full + " "`, one byte more, is refused as too large.
  ASSERT_EQ(full.size(), platform::MAX_ARGUMENTS_BYTES);
  // Lone surrogate escapes make the text invalid, while a correct surrogate pair is accepted.
  const struct {
    std::string args;
    std::optional<std::string> unreadable;
  } cases[] = {
      {deep, "the arguments nest too deeply"},
      {R"({"path":"a\ud800b"})", "the arguments are not valid JSON text"},
      {R"({"path":"a\udc00b"})", "the arguments are not valid JSON text"},
      {R"({"path":"a\ud83d\ude00b"})", std::nullopt},
      {"{", "the arguments are not valid JSON text"},
      {full, std::nullopt},
      {full + " ", "the arguments are too large"},
      {"42", std::nullopt},  // read; that it is no object is for admission to say
  };
  // Even unreadable arguments still yield a call with its name, so the page can be answered with
  // the reason.
  for (const auto& c : cases) {
    auto call = platform::read_bridge_call(relay_message(c.args), "main", view);
    ASSERT_TRUE(call) << c.args.substr(0, 40);
    EXPECT_EQ(call->name, "open_app");
    EXPECT_EQ(call->unreadable_arguments, c.unreadable) << c.args.substr(0, 40);
  }

  // Not the relay's: the page gets no answer.
  for (const std::string bad :
       {"", "{", "[1]", "\"text\"", R"({"key":)", "{\"a\":1}x", R"({"key":"k","url":"u","name":"n"})",
        R"({"key":"k","url":"u","name":"n","args":{}})", R"({"key":"k","url":"u","name":1,"args":"{}"})",
        R"({"key":"k","name":"n","args":"{}"})"})
    EXPECT_FALSE(platform::read_bridge_call(bad, "main", view)) << bad;
  // Without a key it is read, and admission drops it.
  auto keyless = platform::read_bridge_call(R"({"url":"u","name":"n","args":"{}"})", "main", view);
  // A message without a key is still read, with `key` left empty, so that admission can drop it.
  ASSERT_TRUE(keyless);
  EXPECT_FALSE(keyless->key);
}

}  // namespace
}  // namespace access_test
