#include "torvane/shell/opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "torvane/shell/main_thread.hpp"

namespace torvane::shell {

namespace {

Result<void, std::string> failure(GError* error, std::string_view target) {
  std::string text = error ? error->message : fmt::format("nothing opens {}", target);
  if (error) g_error_free(error);
  return fail(std::move(text));
}

// The file manager's own interface; false when no file manager answers.
bool show_in_file_manager(const std::string& uri) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      nullptr);
  return reply != nullptr;
}

// A folder given as an absolute path or a file URI, as its file URI; none
// for anything else.
std::optional<std::string> folder_uri(const std::string& target) {
  std::string path = target;
  if (target.starts_with("file://")) {
    g_autofree char* local = g_filename_from_uri(target.c_str(), nullptr, nullptr);
    if (!local) return std::nullopt;
    path = local;
  }
  std::error_code ignored;
  if (!path.starts_with('/') || !std::filesystem::is_directory(path, ignored)) return std::nullopt;
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? std::optional<std::string>(uri) : std::nullopt;
}

Result<void, std::string> open_now(const std::string& target) {
  std::string uri = target;
  if (auto folder = folder_uri(target)) {
    if (show_in_file_manager(*folder)) return {};
    uri = std::move(*folder);
  } else if (target.starts_with('/')) {
    GError* error = nullptr;
    g_autofree char* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!file_uri) return failure(error, target);
    uri = file_uri;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return failure(error, target);
  return {};
}

class SystemOpener final : public backend::Opener {
 public:
  Result<void, std::string> open(std::string_view target) override {
    // GIO's launching belongs to the main thread; callers on other threads
    // wait for its answer there.
    if (g_main_context_is_owner(g_main_context_default())) return open_now(std::string(target));
    std::promise<Result<void, std::string>> answer;
    auto opened = answer.get_future();
    run_on_main([&answer, target = std::string(target)] { answer.set_value(open_now(target)); });
    return opened.get();
  }
};

}  // namespace

std::shared_ptr<backend::Opener> system_opener() { return std::make_shared<SystemOpener>(); }

}  // namespace torvane::shell
