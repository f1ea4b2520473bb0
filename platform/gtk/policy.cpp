// What a window's page may do: its navigations (every frame) go to the navigation hook, except those
// to an embedded page of another window and those of a frame that would take the top page away
// without a user gesture; responses that cannot be shown become downloads, and new-window requests
// go to the new-window hook.
#include <algorithm>
#include <exception>

#include "platform/log.hpp"
#include "platform/page_server.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// An embedded page runs only in the window that it belongs to.
bool may_show(const WebWindow& self, const Url& url) {
  const auto& pages = self.gtk_runtime().context().pages;
  const auto owner = pages ? embedded_page_window(*pages, url.href()) : std::nullopt;
  return !owner || *owner == self.label();
}

// The origin of the document that asked for a navigation, as its request's Referer says; nothing
// when it sends none (the page's referrer policy may withhold it).
std::optional<std::string> asking_origin(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  auto url = url_from_text(referer ? referer : "");
  if (!url) return std::nullopt;
  return url_origin(*url);
}

// A navigation that a frame of another origin than the top page may have asked for without a user
// gesture. The engine does not say which frame asked, nor which it navigates: the Referer names
// the asking document's origin, and only a top page of the web (http, https) is guarded.
bool may_be_a_frame_busting_the_top(WebWindow& self, WebKitNavigationAction* action, const std::string& href) {
  // The window's own loads, and the load of the request that made it.
  const bool own = self.take_own_load(href);
  if (self.take_request_load() || own) return false;
  const auto type = webkit_navigation_action_get_navigation_type(action);
  if (webkit_navigation_action_is_user_gesture(action) || webkit_navigation_action_is_redirect(action) ||
      type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD)
    return false;
  const char* shown = webkit_web_view_get_uri(self.view());
  auto top = url_from_text(shown ? shown : "");
  auto to = url_from_text(href);
  const auto web = [](const Url& url) { return url_scheme(url) == "http" || url_scheme(url) == "https"; };
  // The engine sends a Referer only to the web: a navigation to a page of another scheme (blob,
  // about, an embedded page) cannot be judged and is let through.
  if (!top || !to || !web(*top) || !web(*to)) return false;
  return asking_origin(webkit_navigation_action_get_request(action)) != url_origin(*top);
}

void decide_navigation(WebWindow& self, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = url_from_text(uri ? uri : "");
  if (url && !may_show(self, *url)) {
    log_warning("`" + self.label() + "` asked to show " + url->href().substr(0, 200) +
                ", an embedded page of another window: refused");
    webkit_policy_decision_ignore(decision);
    return;
  }
  const std::string href = url ? url->href() : "";
  const bool suspect = url && may_be_a_frame_busting_the_top(self, action, href);
  std::erase(self.suspect_navigations, href);
  const auto let_go = [&] {
    if (suspect) self.suspect_navigations.push_back(href);
    if (self.suspect_navigations.size() > 32) self.suspect_navigations.erase(self.suspect_navigations.begin());
    // A redirect goes on a navigation that has started already.
    if (!webkit_navigation_action_is_redirect(action)) self.last_decision_suspect = suspect;
    webkit_policy_decision_use(decision);
  };
  // A URL that does not parse is let through without asking; so is a clicked download link,
  // which the engine turns into a download.
  if (!url || !self.spec().navigation_hook || self.take_download_mark(href)) {
    let_go();
    return;
  }
  NavigationDecision answer = NavigationDecision::cancel;
  try {
    EffectScope asking(self.gtk_runtime(), self.label(), webkit_navigation_action_is_user_gesture(action));
    answer = self.spec().navigation_hook(*url);
  } catch (const std::exception& e) {
    log_error("navigation hook of `" + self.label() + "` failed: " + e.what());
  }
  if (answer == NavigationDecision::allow) let_go();
  else webkit_policy_decision_ignore(decision);
}

// The top page's navigations, as the engine reports them: each starts just after the decision that
// let it go (the engine tells no more), and may be redirected before its response comes.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) self.top_navigation = {.suspect = self.last_decision_suspect};
  else if (event == WEBKIT_LOAD_REDIRECTED) self.top_navigation.redirected = true;
}

// Whether the response of the top page's navigation is that of a navigation that a frame of another
// origin asked for without a user gesture: its URL is one of those (when nothing redirected it),
// or the navigation started right after such a one was let go and was redirected since.
bool busts_the_top(WebWindow& self, WebKitURIResponse* response) {
  const char* uri = webkit_uri_response_get_uri(response);
  auto url = url_from_text(uri ? uri : "");
  if (url && std::erase(self.suspect_navigations, url->href()) > 0) return true;
  return self.top_navigation.redirected && self.top_navigation.suspect;
}

void decide_new_window(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The hook is asked in "create", which follows; a URL that does not parse goes no further.
  if (uri && *uri && !url_from_text(uri)) webkit_policy_decision_ignore(decision);
  else webkit_policy_decision_use(decision);
}

void decide_response(WebWindow& self, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) && busts_the_top(self, response)) {
    log_warning("a frame of another origin asked to navigate `" + self.label() + "` to " +
                std::string(webkit_uri_response_get_uri(response)).substr(0, 200) + " without a user action: refused");
    webkit_policy_decision_ignore(decision);
    return;
  }
  const guint status = webkit_uri_response_get_status_code(response);
  if (status == 204 || status == 205) {  // nothing to show and nothing to save
    webkit_policy_decision_ignore(decision);
    return;
  }
  const char* disposition = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
    disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  if ((disposition && is_attachment(disposition)) ||
      !webkit_response_policy_decision_is_mime_type_supported(response_decision))
    webkit_policy_decision_download(decision);
  else webkit_policy_decision_use(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: decide_navigation(self, decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: decide_new_window(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: decide_response(self, decision); return TRUE;
  }
  return FALSE;
}

// window.open() and links aimed at a new window: the hook builds a window (its builder adopts the
// features, whose engine is this view) or denies.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = url_from_text(uri && *uri ? uri : "about:blank");
  if (!url || !self.spec().new_window_hook) return nullptr;
  WindowFeatures features{
      .engine = std::make_shared<RelatedView>(GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))))};
  NewWindowResponse response;
  try {
    EffectScope asking(self.gtk_runtime(), self.label(), webkit_navigation_action_is_user_gesture(action));
    response = self.spec().new_window_hook(*url, std::move(features));
  } catch (const std::exception& e) {
    log_error("new-window hook of `" + self.label() + "` failed: " + e.what());
    return nullptr;
  }
  if (!response.window) return nullptr;
  WebWindow* made = web_window_of(*response.window);
  // The engine accepts only a view made from the request's configuration.
  if (!made || !made->alive() || !made->made_for_request_of(view)) {
    log_error("new-window hook of `" + self.label() + "` answered a window not made for the request");
    return nullptr;
  }
  return GTK_WIDGET(made->view());
}

// The page's requested geometry is known once the engine has the new view; then it is shown.
void on_ready_to_show(WebKitWebView* view, gpointer data) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  static_cast<WebWindow*>(data)->show_as_requested(geometry);
}

void on_close(WebKitWebView*, gpointer data) { static_cast<WebWindow*>(data)->request_close(); }

}  // namespace

bool is_attachment(std::string_view content_disposition) {
  const auto kind = trim(content_disposition.substr(0, content_disposition.find(';')));
  return kind.size() == 10 && g_ascii_strncasecmp(kind.data(), "attachment", 10) == 0;
}

void connect_policy(WebWindow& self) {
  g_signal_connect(self.view(), "decide-policy", G_CALLBACK(on_decide_policy), &self);
  g_signal_connect(self.view(), "create", G_CALLBACK(on_create), &self);
  g_signal_connect(self.view(), "ready-to-show", G_CALLBACK(on_ready_to_show), &self);
  g_signal_connect(self.view(), "close", G_CALLBACK(on_close), &self);
  g_signal_connect(self.view(), "load-changed", G_CALLBACK(on_load_changed), &self);
}

void WebWindow::show_as_requested(const GdkRectangle& asked) {
  if (shown_once_ || !alive()) return;
  shown_once_ = true;
  GtkWindow* window = GTK_WINDOW(window_);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_default_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  if (!sized_ && asked.width > 0 && asked.height > 0 && (asked.width != width || asked.height != height))
    gtk_window_resize(window, asked.width, asked.height);
  // The engine gives 0, 0 when the page asked for no position: the window is then placed as usual.
  const bool position_asked = asked.x != 0 || asked.y != 0;
  if (!placed_ && position_asked && (asked.x != x || asked.y != y)) gtk_window_move(window, asked.x, asked.y);
  if (spec_.visible) gtk_widget_show(window_);
}

void WebWindow::mark_download(std::string href) {
  download_marks_.emplace_back(std::move(href), std::chrono::steady_clock::now());
}

void WebWindow::load_own(const std::string& href) {
  // Kept as the engine will ask for it.
  auto url = url_from_text(href);
  own_loads_.push_back(url ? url->href() : href);
  if (own_loads_.size() > 16) own_loads_.pop_front();
  webkit_web_view_load_uri(view_, href.c_str());
}

bool WebWindow::take_own_load(const std::string& href) {
  auto found = std::find(own_loads_.begin(), own_loads_.end(), href);
  if (found == own_loads_.end()) return false;
  own_loads_.erase(own_loads_.begin(), found + 1);
  return true;
}

bool WebWindow::take_download_mark(const std::string& href) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(download_marks_, [now](const auto& mark) { return now - mark.second > std::chrono::seconds(2); });
  for (auto it = download_marks_.begin(); it != download_marks_.end(); ++it) {
    if (it->first == href) {
      download_marks_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace platform::gtk
