#pragma once
// Who may do what in a studio, and what a studio's change leaves behind:
// checks and log entries made on the catalogue's records under the catalogue
// file's lock, together with the change they guard.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/catalogue_file.hpp"
#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/studio.hpp"

namespace torvane::catalogue_server {

inline StudioRefusal refuse(StudioRefusal::Kind kind, std::string message) {
  return StudioRefusal{kind, std::move(message)};
}

const Studio* find_studio(const CatalogueRecords& records, std::string_view slug);
Studio* find_studio(CatalogueRecords& records, std::string_view slug);

// What the actor may do in the studio, for the game when one is named.
Result<void, StudioRefusal> authorise(const Studio& studio, const Actor& actor, StudioPermission permission,
                                      std::string_view game, std::string_view doing);
// The same in the studio of `game` ("not found" when there is no such game).
Result<void, StudioRefusal> authorise_game(const CatalogueRecords& records, const Actor& actor, std::string_view game,
                                           StudioPermission permission, std::string_view doing);
// The studio `slug` once `actor` may do `doing` there ("no studio {}" when there is none).
Result<const Studio*, StudioRefusal> managed_studio(const CatalogueRecords& records, const Actor& actor,
                                                    std::string_view slug, StudioPermission permission,
                                                    std::string_view doing);
Result<Studio*, StudioRefusal> managed_studio(CatalogueRecords& records, const Actor& actor, std::string_view slug,
                                              StudioPermission permission, std::string_view doing);

// Appends to the studio's activity log, at `now` (Unix seconds).
void log_activity(Studio& studio, const Actor& actor, std::int64_t now, std::string_view action,
                  std::string_view target);

// The file's change for an `apply` that may refuse: the refusal when it did,
// else `Unsaved` when the file could not be read or written.
Result<void, StudioRefusal> change_refusable(
    CatalogueFile& file, const std::function<Result<void, StudioRefusal>(CatalogueRecords&)>& apply);

}  // namespace torvane::catalogue_server
