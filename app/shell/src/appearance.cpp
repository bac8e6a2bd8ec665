#include "torvane/shell/appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace torvane::shell {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";

// GTK's setting before the portal changed it (main thread only).
bool gtk_own_preference = false;

void apply(GVariant* value) {
  // Read answers the value wrapped once more than ReadOne does.
  g_autoptr(GVariant) inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return;
  const std::optional<bool> dark = prefers_dark(g_variant_get_uint32(inner), gtk_own_preference);
  if (!dark) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME) == 0) apply(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer method) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply(value);
    return;
  }
  // Portals before version 2 have only Read.
  if (std::strcmp(static_cast<const char*>(method), "ReadOne") == 0) {
    g_dbus_connection_call(G_DBUS_CONNECTION(source), PORTAL, PORTAL_PATH, SETTINGS, "Read",
                           g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, const_cast<char*>("Read"));
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // kept for the life of the process, with the subscription
  g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, SETTINGS, "ReadOne",
                         g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, const_cast<char*>("ReadOne"));
}

}  // namespace

std::optional<bool> prefers_dark(std::uint32_t color_scheme, bool gtk_own) {
  switch (color_scheme) {
    case 0:
      return gtk_own;
    case 2:
      return false;
    case 1:
      return true;
    default:
      return std::nullopt;
  }
}

void follow_desktop_color_scheme() {
  gboolean own = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &own, nullptr);
  gtk_own_preference = own != FALSE;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace torvane::shell
