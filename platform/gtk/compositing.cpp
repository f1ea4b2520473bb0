#include "compositing.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/log.hpp"
#include "platform/url.hpp"

#define EGL_NO_X11  // the native display is passed as a plain pointer
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's, not ours

namespace platform::gtk {

std::optional<bool> forced_gpu_compositing(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "auto") return std::nullopt;
  if (*value == "on") return true;
  if (*value == "off") return false;
  log_warning(std::string(COMPOSITING_VARIABLE) + " is \"on\", \"off\" or \"auto\", not \"" + value->substr(0, 40) +
              "\": decided by the renderer");
  return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
  const std::string lower = ascii_lower(renderer);
  // Mesa's rasterisers, Google's, and the one of Windows that WSL hands through.
  constexpr std::array<std::string_view, 6> software{
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
  return std::ranges::any_of(software, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

CompositingChoice choose_compositing(std::optional<bool> forced, const std::optional<std::string>& renderer) {
  if (forced) return {*forced, std::string(COMPOSITING_VARIABLE) + (*forced ? "=on" : "=off")};
  if (!renderer) return {true, "no renderer could be read"};
  return {!is_software_renderer(*renderer), "renderer: " + *renderer};
}

namespace {

using GetString = const unsigned char* (*)(unsigned int);
constexpr unsigned int GL_RENDERER_NAME = 0x1F01;

bool has_extension(const char* list, std::string_view name) {
  for (std::string_view rest(list ? list : ""); !rest.empty();) {
    const auto end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

using GetDriverName = const char* (*)(EGLDisplay);

// Mesa names its driver without a context (llvmpipe and softpipe are its "swrast" driver): a
// context would have the software rasteriser set itself up for nothing.
std::optional<std::string> driver_name(EGLDisplay display) {
  if (!has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) return std::nullopt;
  auto get_name = reinterpret_cast<GetDriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
  const char* name = get_name ? get_name(display) : nullptr;
  if (!name) return std::nullopt;
  return std::string("Mesa driver ") + name;
}

// Other drivers: a context on a one-pixel off-screen surface, current just long enough to read the
// renderer's name.
std::optional<std::string> context_renderer(EGLDisplay display) {
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_wanted[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs != 1)
    return std::nullopt;
  std::optional<std::string> renderer;
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_wanted);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && get_string &&
      eglMakeCurrent(display, surface, surface, context)) {
    if (const unsigned char* name = get_string(GL_RENDERER_NAME)) renderer = reinterpret_cast<const char*>(name);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  return renderer;
}

std::optional<std::string> renderer_of(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  auto renderer = driver_name(display);
  if (!renderer) renderer = context_renderer(display);
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace

namespace {

// An X server that offers no direct rendering (neither DRI3 nor DRI2, nor NVIDIA's own GLX) gives
// its clients OpenGL from Mesa's software rasteriser only: Xvfb, Xvnc, xrdp and the like. Asking
// loads no driver.
bool offers_direct_rendering(Display* x11) {
  int opcode = 0, event = 0, error = 0;
  for (const char* name : {"DRI3", "DRI2", "NV-GLX"})
    if (XQueryExtension(x11, name, &opcode, &event, &error)) return true;
  return false;
}

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

std::optional<std::string> software_only_renderer(GdkDisplay* display) {
  if (display && GDK_IS_X11_DISPLAY(display)) {
    if (offers_direct_rendering(gdk_x11_display_get_xdisplay(display))) return std::nullopt;
    return "Mesa driver swrast (the X server offers no direct rendering)";
  }
  if (has_render_node()) return std::nullopt;
  return "Mesa driver swrast (no GPU render node)";
}

std::optional<std::string> probe_gl_renderer() {
  // On X11 (which the backend prefers), the renderer of the display the windows open on.
  if (Display* x11 = XOpenDisplay(nullptr)) {
    auto renderer = renderer_of(eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x11, nullptr));
    XCloseDisplay(x11);
    return renderer;
  }
  // Elsewhere (Wayland alone), that of the device that the driver picks without a window system.
  if (has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
    return renderer_of(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
  return std::nullopt;
}

}  // namespace platform::gtk
