#include "torvane/shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "torvane/shell/navigation.hpp"

namespace torvane::shell {

namespace {

struct Module {
  std::string_view name;
  std::span<const std::string_view> operations;
};

// The default permission set of each built-in module (92 operations).
constexpr std::string_view APP_OPERATIONS[] = {
    "name", "version", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
    "register_listener", "remove_listener"};
constexpr std::string_view EVENT_OPERATIONS[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view IMAGE_OPERATIONS[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view MENU_OPERATIONS[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
    "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon"};
constexpr std::string_view PATH_OPERATIONS[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};
constexpr std::string_view RESOURCES_OPERATIONS[] = {"close"};
constexpr std::string_view TRAY_OPERATIONS[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view WEBVIEW_OPERATIONS[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
constexpr std::string_view WINDOW_OPERATIONS[] = {
    "get_all_windows", "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
    "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
    "activity_name", "scene_identifier", "internal_toggle_maximize"};

constexpr std::array<Module, 9> MODULES{{
    {"app", APP_OPERATIONS},
    {"event", EVENT_OPERATIONS},
    {"image", IMAGE_OPERATIONS},
    {"menu", MENU_OPERATIONS},
    {"path", PATH_OPERATIONS},
    {"resources", RESOURCES_OPERATIONS},
    {"tray", TRAY_OPERATIONS},
    {"webview", WEBVIEW_OPERATIONS},
    {"window", WINDOW_OPERATIONS},
}};

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.origin != caller.origin) return false;
  const auto has = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
  };
  return has(grant.window_patterns, caller.window_label) || has(grant.webview_patterns, caller.webview_label);
}

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable table;
  const CommandGrant main_window{{std::string(MAIN_WINDOW_LABEL)}, {}, PageOrigin::Local};
  for (const Module& module : MODULES) {
    for (std::string_view operation : module.operations) {
      table.allowed[fmt::format("{}:{}", module.name, operation)] = {main_window};
    }
  }
  return table;
}

bool is_shell_operation(std::string_view name) { return name.find(':') != std::string_view::npos; }

Result<void, std::string> check_permission(const PermissionTable& table, std::string_view name, const Caller& caller) {
  // From anywhere else an application command is looked up like an
  // operation, and no grant is for remote content.
  if (!is_shell_operation(name) && !table.checks_app_commands && caller.origin == PageOrigin::Local) return {};
  if (const auto denied = table.denied.find(name); denied != table.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(),
                    [&](const CommandGrant& grant) { return grant_matches(grant, caller); })) {
      return fail(not_allowed_text(name));
    }
  }
  const auto allowed = table.allowed.find(name);
  if (allowed == table.allowed.end() ||
      std::none_of(allowed->second.begin(), allowed->second.end(),
                   [&](const CommandGrant& grant) { return grant_matches(grant, caller); })) {
    return fail(not_allowed_text(name));
  }
  return {};
}

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace torvane::shell
