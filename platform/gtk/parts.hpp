#pragma once
// The pieces of the GTK backend, each in its own file, that the runtime calls.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/update_channel.hpp"
#include "runtime.hpp"

namespace platform::gtk {

// window.cpp: web-view windows, their hooks and events, and the command bridge.
Result<Window> build_gtk_window(GtkRuntime& runtime, WindowSpec spec);

// web_extension.cpp: the folder of the web process extension, beside the executable; the error
// names the folder when it is missing (the windows' pages could not reach the program).
Result<std::filesystem::path> web_extension_folder();

// update_module.cpp: the update channel that the runtime registers. Its first call loads the
// channel's module from the folder of `executable` (the path the process was started from) and
// every call goes to the module's channel; when the module cannot be loaded, every call fails with
// "the update channel cannot be loaded: " and the reason.
std::shared_ptr<UpdateChannel> module_update_channel(const Result<std::filesystem::path>& executable);

// sandbox.cpp: whether the engine's sandbox can be made here, tried as soon as the display is
// open (bwrap runs while the engine's context is made); then the web processes of the context in that sandbox where it can be made (before
// the context's first web process starts), and where it cannot a line on the standard error.
SandboxProbe probe_sandbox();
void confine_web_processes(WebKitWebContext* context, SandboxProbe probe);

// The process's own arguments, program path first (the program's `main` reads none).
std::vector<std::string> process_arguments();

Error not_available(const char* what);

}  // namespace platform::gtk
