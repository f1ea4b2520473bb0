#pragma once
// The pieces of the GTK backend, each in its own file, that the runtime calls.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime.hpp"

namespace platform::gtk {

// window.cpp: web-view windows, their hooks and events, and the command bridge.
Result<Window> build_gtk_window(GtkRuntime& runtime, WindowSpec spec);

// tray.cpp: the status-notifier tray icon and its menu.
Result<MenuItem> new_gtk_menu_item(GtkRuntime& runtime, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator);
Result<TrayIcon> build_gtk_tray(GtkRuntime& runtime, TraySpec spec);

// Before the display is opened, when the application has a single-instance guard: a second
// launch hands over to the running instance and ends the process; the first claims the socket.
void claim_single_instance(GtkRuntime& runtime);  // single_instance.cpp

// The services, started in the order the application added them, before the event loop runs.
void start_single_instance(GtkRuntime& runtime, const SingleInstanceService& settings);  // single_instance.cpp
void start_deep_links(GtkRuntime& runtime, const DeepLinkService& settings);              // deep_links.cpp
void start_updater(GtkRuntime& runtime, const UpdaterService& settings);                  // updater.cpp
void start_window_state(GtkRuntime& runtime, const WindowStateService& settings);         // window_state.cpp
void start_system_opener(GtkRuntime& runtime, const SystemOpenerService& settings);       // opener.cpp
void start_global_shortcut(GtkRuntime& runtime, const GlobalShortcutService& settings);   // shortcut.cpp

// web_extension.cpp: the folder of the web process extension, beside the executable; the error
// names the folder when it is missing (the windows' pages could not reach the program).
Result<std::filesystem::path> web_extension_folder();

// sandbox.cpp: whether the engine's sandbox can be made here, tried from the start (bwrap runs
// meanwhile); then the web processes of the context in that sandbox where it can be made (before
// the context's first web process starts), and where it cannot a line on the standard error.
SandboxProbe probe_sandbox();
void confine_web_processes(WebKitWebContext* context, SandboxProbe probe);

// The process's own arguments, program path first (the program's `main` reads none).
std::vector<std::string> process_arguments();

Error not_available(const char* what);

}  // namespace platform::gtk
