#pragma once
// Whether web views composite their pages with the GPU. Where the display has no GPU the engine
// composites through a software GL driver (Mesa's llvmpipe, say: virtual machines, remote
// desktops, thin clients), which costs more time and memory than painting without compositing.
// So views paint without GPU compositing where the display's GL renderer is a software one, and
// keep it elsewhere. The environment variable TEVRIN_GPU_COMPOSITING forces either way: "on" or
// "off" ("auto", or unset, decides by the renderer).
#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

inline constexpr const char* COMPOSITING_VARIABLE = "TEVRIN_GPU_COMPOSITING";

// The variable's value: "on" gives true, "off" false; unset, empty and "auto" give nothing, as
// does any other value (with a warning).
std::optional<bool> forced_gpu_compositing(const std::optional<std::string>& value);

// Whether an OpenGL renderer string names a software rasteriser.
bool is_software_renderer(std::string_view renderer);

struct CompositingChoice {
  bool gpu = true;
  std::string reason;  // for the start-up trace
};

// Forced, else off for a software renderer, else on. A renderer that could not be read keeps the
// engine's own way, GPU compositing.
CompositingChoice choose_compositing(std::optional<bool> forced, const std::optional<std::string>& renderer);

// What the display tells at once, asking no driver: Mesa's software rasteriser where the X server
// offers no direct rendering, or (without X11) where there is no GPU render node; nothing where a
// GPU may render, whose driver then names it (probe_gl_renderer). Main thread.
std::optional<std::string> software_only_renderer(GdkDisplay* display);

// The OpenGL renderer as its driver names it, asked over a display connection of its own, so on
// any thread; nothing when there is none or it cannot be read.
std::optional<std::string> probe_gl_renderer();

}  // namespace platform::gtk
