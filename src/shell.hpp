#pragma once
// The desktop shell: start-up, set-up, and the handlers it gives the platform.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/context.hpp"

namespace tevrin {

// Assembles the application and runs it; never returns.
[[noreturn]] void run();

using ContextMaker = std::function<platform::AppContext(platform::EmbeddedPages)>;
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The steps of `run` with the context maker and the stack size as parameters, so that start-up
// failures can be exercised.
[[noreturn]] void run_with(ContextMaker make_context, std::size_t stack_size);

// The platform services in their order, the command dispatcher and the setup routine: what `run`
// builds the application from.
platform::AppBuilder assemble_app();

// The embedded-page table, filled from the compiled-in pages.
platform::EmbeddedPages embedded_pages();

// "Tevrin 1.4.0 (linux-x86_64-app, update key 589F39C06F8A62E7)": the version the build reports, the
// platform key its releases are published under, and the id of the key its updates must be signed with.
std::string version_line(const platform::AppContext& context);

platform::Status setup_app(const platform::AppHandle& app);

// Every main-window event goes to the update notifier first; a close request becomes a hide.
void on_main_window_event(const platform::AppHandle& app, const platform::Window& main,
                          const platform::WindowEvent& event);

bool command_handler(platform::CommandRequest& request);

platform::CommandAnswer open_app(const platform::AppHandle& app);

}  // namespace tevrin
