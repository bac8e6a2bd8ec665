/*
 * Holds the rules for settings: their defaults, their clean-up, and the conversion to and from
 * JSON. Text is read into a form that already carries the defaults and is then turned into
 * Settings; writing takes the same way back through the form. Parsing does not normalize, so a
 * caller that needs clamped and trimmed values must call normalize_settings itself.
 */
#include "torvane/backend/account/settings_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "torvane/base/text.hpp"
#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"

namespace torvane::backend {

namespace {

// The JSON form of Settings: `hidden` travels as a list, and every key may
// be left out (its value then stays the default's).
struct SettingsForm {
  std::string api_url;
  std::vector<std::string> libraries;
  std::uint64_t check_interval_secs = 0;
  bool auto_download = false;
  std::map<std::string, std::string, std::less<>> launch_commands;
  std::vector<std::string> hidden;
};

constexpr auto json_record(json::Tag<SettingsForm>) {
  return json::record<SettingsForm>("Settings", json::defaulted("api_url", &SettingsForm::api_url),
                                    json::defaulted("libraries", &SettingsForm::libraries),
                                    json::defaulted("check_interval_secs", &SettingsForm::check_interval_secs),
                                    json::defaulted("auto_download", &SettingsForm::auto_download),
                                    json::defaulted("launch_commands", &SettingsForm::launch_commands),
                                    json::defaulted("hidden", &SettingsForm::hidden));
}

// Takes its argument by value so that strings and containers can be moved out; `hidden` alone is
// copied element by element, since it changes container type.
SettingsForm form_of(Settings settings) {
  return SettingsForm{std::move(settings.api_url),
                      std::move(settings.libraries),
                      settings.check_interval_secs,
                      settings.auto_download,
                      std::move(settings.launch_commands),
                      {settings.hidden.begin(), settings.hidden.end()}};
}

Settings settings_of(SettingsForm form) {
  return Settings{std::move(form.api_url),
                  std::move(form.libraries),
                  form.check_interval_secs,
                  form.auto_download,
                  std::move(form.launch_commands),
                  {std::make_move_iterator(form.hidden.begin()), std::make_move_iterator(form.hidden.end())}};
}

std::string default_api_url() {
  const char* value = std::getenv(API_URL_VARIABLE.data());
  if (value != nullptr) {
    std::string_view text(value);
    // Lossy decoding replaces invalid bytes, so the result equals the input only when the value
    // was valid UTF-8. Anything else is ignored in favour of the built-in address.
    if (decode_utf8_lossy(text) == text) return std::string(text);
  }
  return std::string(BUILT_IN_API_URL);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

Settings default_settings() {
  Settings settings;
  settings.api_url = default_api_url();
  settings.check_interval_secs = 60;
  settings.auto_download = true;
  return settings;
}

Settings normalize_settings(Settings settings) {
  settings.check_interval_secs =
      std::clamp(settings.check_interval_secs, MIN_CHECK_INTERVAL_SECS, MAX_CHECK_INTERVAL_SECS);

  // Only the slashes go in the second step: white space they uncover stays.
  std::string_view api = trim_unicode_white_space(settings.api_url);
  while (!api.empty() && api.back() == '/') api.remove_suffix(1);
  // `api` is a view into this very string, so a separate string is built before the assignment. As
  // an example, "host //" loses both slashes and ends as "host " with its space.
  settings.api_url = std::string(api);

  for (auto it = settings.launch_commands.begin(); it != settings.launch_commands.end();) {
    it->second = trimmed(it->second);
    // Erasing invalidates `it`, so the loop goes on from the iterator that erase returns. A
    // command that is blank after trimming is thereby dropped, not stored as empty.
    it = it->second.empty() ? settings.launch_commands.erase(it) : std::next(it);
  }

  std::vector<std::string> libraries;
  // Duplicates are found after trimming and the first one wins, with the order kept: " /a ", "/b",
  // "/a" becomes "/a", "/b". The order matters because the first library serves as the default
  // install place in pointer_jobs.
  for (const std::string& path : settings.libraries) {
    std::string library = trimmed(path);
    if (library.empty() || std::find(libraries.begin(), libraries.end(), library) != libraries.end()) continue;
    libraries.push_back(std::move(library));
  }
  settings.libraries = std::move(libraries);
  return settings;
}

Result<Settings, json::Error> parse_settings(std::string_view document) {
  // Starting from the defaults is what lets a key be left out: the reader overwrites just the keys
  // it finds.
  SettingsForm form = form_of(default_settings());
  json::Reader reader(document);
  TORVANE_TRY_VOID(json::Codec<SettingsForm>::read(reader, form));
  // Reading the record stops at its closing brace; this check refuses a document with more text
  // behind it, such as "{} x".
  TORVANE_TRY_VOID(reader.end_document());
  return settings_of(std::move(form));
}

std::string settings_file_json(const Settings& settings) {
  return json::to_json(form_of(settings), json::Style::Indented);
}

}  // namespace torvane::backend
