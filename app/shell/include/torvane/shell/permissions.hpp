#pragma once
// Which calls the page may make. The application's own commands (plain
// snake_case names) pass for our embedded page without a table entry; the
// shell's operations ("module:operation") pass only where the table grants
// them, and nothing passes for a page from anywhere else.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/shell/navigation.hpp"

namespace torvane::shell {

// The label of the program's one window, the window the permissions name.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

struct CommandGrant {
  std::vector<std::string> window_patterns;   // labels, no wildcards
  std::vector<std::string> webview_patterns;  // labels, no wildcards
  PageOrigin origin = PageOrigin::Local;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // Whether application commands are looked up too; the application declares
  // no permissions of its own, so they are not.
  bool checks_app_commands = false;
};

// The one capability: the default set of the shell's nine built-in modules
// for the window "main" and local content.
PermissionTable build_permission_table();

// Who is calling.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  PageOrigin origin = PageOrigin::Local;
};

// A shell operation carries its module as a prefix; application commands
// carry none.
bool is_shell_operation(std::string_view name);

// Passes, or "Command {} not allowed by ACL" with the full name.
Result<void, std::string> check_permission(const PermissionTable& table, std::string_view name, const Caller& caller);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace torvane::shell
