// Painting without GPU compositing. The choice (forced, else by the GL renderer's name); on this
// machine, whose display (Xvfb) offers only a software renderer, windows paint without
// compositing, and what pages use still works: CSS transitions and animations, animation frames,
// canvas and WebGL, with the window's pixels following the page.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "backend_support.hpp"
#include "compositing.hpp"

namespace backend_test {
namespace {

using platform::gtk::choose_compositing;
using platform::gtk::forced_gpu_compositing;

TEST(CompositingChoice, ForcedByTheVariableElseOffForASoftwareRendererOnly) {
  const struct {
    std::optional<std::string> variable;
    std::optional<std::string> renderer;
    bool gpu;
  } cases[] = {
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {std::nullopt, "softpipe", false},
      {std::nullopt, "Mesa driver swrast", false},
      {std::nullopt, "Mesa driver kms_swrast", false},
      {std::nullopt, "Software Rasterizer", false},
      {std::nullopt, "Google SwiftShader", false},
      {std::nullopt, "D3D12 (Microsoft Basic Render Driver)", false},
      // A hardware driver built with LLVM is no software one.
      {std::nullopt, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", true},
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {std::nullopt, "Mesa driver iris", true},
      {std::nullopt, "NVIDIA GeForce RTX 3060/PCIe/SSE2", true},
      {std::nullopt, "virgl (Intel(R) Iris(R) Xe Graphics)", true},
      // Unknown: the engine's own way.
      {std::nullopt, std::nullopt, true},
      {"auto", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"on", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"off", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"off", std::nullopt, false},
      // Anything else is not a choice: decided by the renderer.
      {"On", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"0", "Mesa driver iris", true},
  };
  for (const auto& c : cases) {
    const auto choice = choose_compositing(forced_gpu_compositing(c.variable), c.renderer);
    EXPECT_EQ(choice.gpu, c.gpu) << c.variable.value_or("(unset)") << ", " << c.renderer.value_or("(unknown)");
  }
}

class WithoutCompositing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer;
    // A transition and an animation of two runs, both started on demand, and an animation that
    // never ends, each on a plain colour block; two canvases.
    server_->serve("/features", {.body = R"(<!doctype html><html><head><style>
body { margin: 0; background: rgb(255, 255, 255); }
div { position: absolute; width: 100px; height: 100px; }
#moved { left: 0; top: 0; background: rgb(0, 0, 255); transition: transform 300ms linear; }
#twice { left: 0; top: 120px; background: rgb(0, 160, 0); }
#forever { left: 0; top: 240px; background: rgb(255, 0, 0); animation: slide 1s linear infinite alternate; }
@keyframes slide { from { transform: translateX(0); } to { transform: translateX(300px); } }
canvas { position: absolute; top: 400px; }
</style></head><body><div id="moved"></div><div id="twice"></div><div id="forever"></div>
<canvas id="flat" width="8" height="8"></canvas><canvas id="gl" width="8" height="8" style="left: 20px"></canvas>
</body></html>)"});
  }
  static TestServer* server_;
};
TestServer* WithoutCompositing::server_ = nullptr;

// A window's pixels as the X server holds them, in the coordinates of its client area.
struct Pixels {
  platform::GObjectPtr<GdkPixbuf> image;
  explicit Pixels(const platform::Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window_of(window)));
    image.reset(gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)));
  }
  std::string at(int x, int y) const {
    if (!image || x >= gdk_pixbuf_get_width(image.get()) || y >= gdk_pixbuf_get_height(image.get())) return "none";
    const guchar* p = gdk_pixbuf_get_pixels(image.get()) + y * gdk_pixbuf_get_rowstride(image.get()) +
                      x * gdk_pixbuf_get_n_channels(image.get());
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  }
};

TEST_F(WithoutCompositing, ThisMachinesOnlyRendererIsASoftwareOneSoTheWindowPaintsWithoutIt) {
  // Told by the display without a driver, and named so by the driver itself.
  const auto told = platform::gtk::software_only_renderer(gdk_display_get_default());
  ASSERT_TRUE(told) << "the display offers direct rendering";
  EXPECT_TRUE(platform::gtk::is_software_renderer(*told)) << *told;
  const auto named = platform::gtk::probe_gl_renderer();
  ASSERT_TRUE(named) << "no GL renderer could be read from the display";
  EXPECT_TRUE(platform::gtk::is_software_renderer(*named)) << *named;

  auto window =
      *platform::new_window_builder(backend().app(), "main", *platform::url_from_text(server_->url("/features")))
           .build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/features")));
  EXPECT_FALSE(backend().runtime->gpu_compositing());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_of(window))),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  close_window(window);
}

TEST_F(WithoutCompositing, TransitionsAnimationsFramesCanvasAndWebGLWork) {
  auto builder =
      platform::new_window_builder(backend().app(), "features", *platform::url_from_text(server_->url("/features")));
  builder.inner_size(800, 600);
  auto window = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/features")));

  // The transition runs through values between its ends, and ends.
  const auto transition = run_js(window, R"JS(
    const moved = document.getElementById("moved");
    const ended = new Promise((done) => moved.addEventListener("transitionend", () => done(true), { once: true }));
    moved.style.transform = "translateX(300px)";
    let between = false;
    const sample = () => {
      const x = new DOMMatrix(getComputedStyle(moved).transform).m41;
      if (x > 0 && x < 300) between = true;
      if (!done) requestAnimationFrame(sample);
    };
    let done = false;
    requestAnimationFrame(sample);
    await ended;
    done = true;
    return { between, end: new DOMMatrix(getComputedStyle(moved).transform).m41 };)JS");
  EXPECT_EQ(transition, json::parse(R"({"between": true, "end": 300})"));

  // The animation runs twice, then ends where it started.
  const auto animation = run_js(window, R"JS(
    const twice = document.getElementById("twice");
    let iterations = 0;
    twice.addEventListener("animationiteration", () => ++iterations);
    twice.style.animation = "slide 300ms linear 2";
    await new Promise((done) => twice.addEventListener("animationend", done, { once: true }));
    return { iterations, end: getComputedStyle(twice).transform };)JS");
  EXPECT_EQ(animation, json::parse(R"({"iterations": 1, "end": "none"})"));

  // Animation frames keep coming.
  EXPECT_EQ(run_js(window, R"JS(
    let frames = 0;
    await new Promise((done) => { const tick = () => (++frames === 20 ? done() : requestAnimationFrame(tick));
                                  requestAnimationFrame(tick); });
    return frames;)JS"),
            json(20));

  // A 2D canvas draws; WebGL is offered and draws too.
  const auto canvases = run_js(window, R"JS(
    const flat = document.getElementById("flat").getContext("2d");
    flat.fillStyle = "rgb(0, 128, 0)";
    flat.fillRect(0, 0, 8, 8);
    const gl = document.getElementById("gl").getContext("webgl");
    let drawn = null;
    if (gl) {
      gl.clearColor(1, 0.5, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const pixel = new Uint8Array(4);
      gl.readPixels(4, 4, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      drawn = Array.from(pixel);
    }
    return { flat: Array.from(flat.getImageData(4, 4, 1, 1).data), webgl: !!gl, drawn };)JS");
  EXPECT_EQ(canvases["flat"], json::parse("[0, 128, 0, 255]"));
  EXPECT_EQ(canvases["webgl"], json(true));
  ASSERT_TRUE(canvases["drawn"].is_array()) << canvases;
  EXPECT_NEAR(canvases["drawn"][0].get<int>(), 255, 1);
  EXPECT_NEAR(canvases["drawn"][1].get<int>(), 128, 1);
  EXPECT_NEAR(canvases["drawn"][2].get<int>(), 0, 1);

  // On the screen: the moved block where the transition left it, and the endless animation's block
  // seen at more than one place.
  ASSERT_TRUE(spin_until([&] { return Pixels(window).at(350, 50) == "0,0,255"; })) << Pixels(window).at(350, 50);
  EXPECT_EQ(Pixels(window).at(50, 50), "255,255,255");
  std::set<int> red_at;
  spin_until([&] {
    const Pixels now(window);
    for (int x = 0; x < 400; x += 10)
      if (now.at(x, 290) == "255,0,0") {
        red_at.insert(x);
        break;
      }
    return red_at.size() >= 3;
  });
  EXPECT_GE(red_at.size(), 3u) << "the animated block did not move on the screen";
  close_window(window);
}

}  // namespace
}  // namespace backend_test
