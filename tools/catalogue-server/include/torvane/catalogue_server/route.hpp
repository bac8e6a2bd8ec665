#pragma once
// The server's routes by name: what a fault script is queued for and what
// the route table matches a request to.

namespace torvane::catalogue_server {

enum class Route {
  GameList,         // GET /api/games
  AccessGrant,      // POST /api/access/grant
  Pointer,          // GET /api/games/{slug}/channels/{channel}
  PrivatePointer,   // GET /api/private/channels/{slug}/{channel}
  ChannelFile,      // GET {cdn}/channels/{slug}/{channel}.json
  Manifest,         // GET {cdn}/{manifest_key}
  PrivateManifest,  // GET /api/private/manifests/...
  Chunk,            // GET {cdn}/chunks/{hash}.zst
  PrivateChunk,     // GET /api/private/chunks/{hash}.zst?game=&version=
  DeviceCode,       // POST /api/auth/device/code
  DeviceToken,      // POST /api/auth/device/token
  Account,          // GET /api/me
  SignOut,          // POST /api/auth/sign-out
  Join,             // POST /api/games/{slug}/channels/{channel}/join
  DevicePage,       // the browser's side of the device sign-in: /device...
  // The studio's build API.
  MissingChunks,    // POST /api/games/{slug}/chunks/missing
  ChunkUpload,      // PUT /api/games/{slug}/chunks/{hash}
  BuildCommit,      // PUT /api/games/{slug}/versions/{version}/builds/{platform}
  BranchMove,       // PUT /api/games/{slug}/channels/{channel}
  Expose,           // POST /api/games/{slug}/versions/{version}/expose
  // The studio's administration.
  Studios,          // GET, POST /api/studios
  Studio,           // GET /api/studios/{studio}
  StudioGames,      // POST /api/studios/{studio}/games
  Members,          // PATCH /api/studios/{studio}/members
  MemberRemove,     // POST /api/studios/{studio}/members/remove
  Invites,          // GET, POST /api/studios/{studio}/invites
  Invite,           // DELETE /api/studios/{studio}/invites/{id}
  InviteAccept,     // POST /join/{studio}/{code}
  Tokens,           // GET, POST /api/studios/{studio}/tokens
  Token,            // DELETE /api/studios/{studio}/tokens/{id}
  Audit,            // GET /api/studios/{studio}/audit
  Versions,         // GET /api/games/{slug}/versions
  GameSettings,     // PATCH /api/games/{slug}
  BranchSettings,   // PATCH /api/games/{slug}/channels/{channel}
};

}  // namespace torvane::catalogue_server
