// The system opener shows an item in the desktop's file manager over the session bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backend_support.hpp"
#include "parts.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/services.hpp"

namespace backend_test {
namespace {

// Introspection data for the one method the fake serves, ShowItems, which takes a URI array and a
// startup id; the constructor registers interfaces[0] from it.
constexpr const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager on the test's private session bus that records what it was asked to show.
struct FakeFileManager {
  // URIs from every ShowItems call, in arrival order, appended by the method handler.
  std::vector<std::string> shown;
  platform::GObjectPtr<GDBusConnection> bus;
  // Registration ids stay 0 when there is no bus, and the destructor releases only nonzero ones.
  guint object = 0;
  guint name = 0;
  // Set by the name-acquired callback; the test waits for it so the opener's call has a recipient.
  bool owned = false;

  FakeFileManager() {
    // With no session bus the constructor returns early, bus stays empty, and nothing is
    // registered.
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    const platform::Owned<GDBusNodeInfo> info(g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr));
    // Static so the table outlives the registration; only the method handler is set, and property
    // get and set are null.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto& self = *static_cast<FakeFileManager*>(data);
          GVariantIter* uris = nullptr;
          const char* startup = nullptr;
          // "&s" borrows the startup id from parameters, while "as" yields a new iterator that the
          // Owned wrapper frees.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const platform::Owned<GVariantIter> owned(uris);
          for (const char* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) self.shown.push_back(uri);
          // A null value sends an empty reply, so the caller sees success.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // this is the handler's user data, so the object must stay at one address while registered.
    object = g_dbus_connection_register_object(bus.get(), "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    name = g_bus_own_name_on_connection(
        bus.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer data) { static_cast<FakeFileManager*>(data)->owned = true; },
        nullptr, this, nullptr);
  }
  // Gives up the name before removing the object, so the name never points at a missing object.
  ~FakeFileManager() {
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus.get(), object);
  }
};

TEST(Opener, RevealAsksTheFileManagerToShowTheItem) {
  backend();  // GTK is up
  FakeFileManager manager;
  ASSERT_TRUE(manager.bus) << "no session bus";
  ASSERT_TRUE(spin_until([&] { return manager.owned; }));
  platform::gtk::GtkRuntime runtime(platform::AppContext{}, platform::AppBuilder{});
  runtime.opener().start({});
  auto* opener = runtime.states().get<platform::SystemOpener>();
  ASSERT_NE(opener, nullptr);

  // The space and the accented letter check that the URI is percent-encoded.
  const auto folder = std::filesystem::path(testing::TempDir()) / "reveal é";
  std::filesystem::create_directories(folder);
  const auto item = folder / "rapport final.pdf";
  std::ofstream(item) << "x";
  // The call waits for the bus, which this thread serves: make it elsewhere.
  std::optional<platform::Status> result;
  // result is written only by this thread and read after join.
  std::thread caller([&] { result = opener->reveal_in_file_manager(item); });
  // spin_until turns the loop so the bus call reaches the handler; a timeout here is caught by the
  // checks after join.
  spin_until([&] { return !manager.shown.empty(); });
  caller.join();
  ASSERT_TRUE(result && *result) << (result && !*result ? result->error().message : "no result");
  ASSERT_EQ(manager.shown.size(), 1u);
  // GLib's own conversion gives the expected URI, with the space as %20, as the next check
  // confirms.
  platform::GCharPtr expected(g_filename_to_uri(item.c_str(), nullptr, nullptr));
  EXPECT_EQ(manager.shown[0], expected.get());
  EXPECT_NE(manager.shown[0].find("rapport%20final.pdf"), std::string::npos);
}

}  // namespace
}  // namespace backend_test
