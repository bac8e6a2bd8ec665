// The compact manifest document, written straight into room at the end of
// the text. A manifest of a large build is tens of megabytes, so this path
// skips what the general writer does per token: the escaping scan of
// constant keys and of hashes that are plainly hex, the checks of which
// container is open, and the growth of an output that starts small. Its
// bytes are those of the general record writer (json::to_json), which the
// tests compare it against.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "torvane/core/manifest_json.hpp"
#include "torvane/json/quote.hpp"

namespace torvane::core {
namespace {

// The key of field I of record R as its declaration names it.
template <class R, std::size_t I>
constexpr std::string_view declared_key() {
  return std::get<I>(json_record(json::Tag<R>{}).fields).key;
}
template <class R>
constexpr std::size_t declared_fields() {
  return std::tuple_size_v<decltype(json_record(json::Tag<R>{}).fields)>;
}

// The constants below spell the declared keys in declared order.
static_assert(declared_fields<Manifest>() == 5 && declared_key<Manifest, 0>() == "format" &&
              declared_key<Manifest, 1>() == "game" && declared_key<Manifest, 2>() == "version" &&
              declared_key<Manifest, 3>() == "launch" && declared_key<Manifest, 4>() == "files");
static_assert(declared_fields<FileEntry>() == 5 && declared_key<FileEntry, 0>() == "path" &&
              declared_key<FileEntry, 1>() == "size" && declared_key<FileEntry, 2>() == "hash" &&
              declared_key<FileEntry, 3>() == "executable" && declared_key<FileEntry, 4>() == "chunks");
static_assert(declared_fields<ChunkRef>() == 4 && declared_key<ChunkRef, 0>() == "hash" &&
              declared_key<ChunkRef, 1>() == "offset" && declared_key<ChunkRef, 2>() == "size" &&
              declared_key<ChunkRef, 3>() == "zsize");

constexpr std::string_view FORMAT = R"({"format":)";
constexpr std::string_view GAME = R"(,"game":)";
constexpr std::string_view VERSION = R"(,"version":)";
constexpr std::string_view LAUNCH = R"(,"launch":)";
constexpr std::string_view FILES = R"(,"files":[)";
constexpr std::string_view PATH = R"({"path":)";
constexpr std::string_view FILE_SIZE = R"(,"size":)";
constexpr std::string_view FILE_HASH = R"(,"hash":)";
constexpr std::string_view EXECUTABLE = R"(,"executable":true,"chunks":[)";
constexpr std::string_view NOT_EXECUTABLE = R"(,"executable":false,"chunks":[)";
constexpr std::string_view CHUNK_HASH = R"({"hash":)";
constexpr std::string_view OFFSET = R"(,"offset":)";
constexpr std::string_view CHUNK_SIZE = R"(,"size":)";
constexpr std::string_view ZSIZE = R"(,"zsize":)";
constexpr std::string_view FILE_END = "]}";
constexpr std::string_view CHUNK_END = "}";
constexpr std::string_view MANIFEST_END = "]}";

constexpr std::size_t U64_DIGITS = 20;
constexpr std::size_t U32_DIGITS = 10;
constexpr std::size_t HASH_DIGITS = 64;

// The most a file's text takes around its path, hash and chunks, and a
// chunk's around its hash, when neither hash needs more than its quotes.
constexpr std::size_t FILE_FRAME = 1 + PATH.size() + FILE_SIZE.size() + U64_DIGITS + FILE_HASH.size() +
                                   NOT_EXECUTABLE.size() + FILE_END.size() + 2 * 2;
constexpr std::size_t CHUNK_FRAME = 1 + CHUNK_HASH.size() + OFFSET.size() + U64_DIGITS + CHUNK_SIZE.size() +
                                    U32_DIGITS + ZSIZE.size() + U32_DIGITS + CHUNK_END.size() + 2;

// True when all eight bytes are lower-case hex digits: each byte is below
// 0x80, so adding to it carries into its own top bit only, and that bit says
// which side of a bound the byte is on.
bool all_hex(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = ONES * 0x80;
  const std::uint64_t digit = (w + ONES * (0x80 - '0')) & ~(w + ONES * (0x80 - '9' - 1));
  const std::uint64_t letter = (w + ONES * (0x80 - 'a')) & ~(w + ONES * (0x80 - 'f' - 1));
  return (w & HIGHS) == 0 && ((digit | letter) & HIGHS) == HIGHS;
}

// A hash as the hashing writes it needs no escaping scan.
bool is_hex_hash(std::string_view hash) {
  if (hash.size() != HASH_DIGITS) return false;
  bool hex = true;
  for (std::size_t i = 0; i < HASH_DIGITS; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, hash.data() + i, 8);
    hex &= all_hex(w);
  }
  return hex;
}

// At least the document's length when no text needs escaping and every
// chunk hash has the usual length: reserved at the start, so that only odd
// texts make the text grow.
std::size_t plain_length(const Manifest& manifest) {
  std::size_t length = FORMAT.size() + U32_DIGITS + GAME.size() + manifest.game.size() + 2 + VERSION.size() +
                       manifest.version.size() + 2 + FILES.size() + MANIFEST_END.size();
  if (manifest.launch) length += LAUNCH.size() + manifest.launch->size() + 2;
  // Chunk hashes are taken to be of the usual length: the chunks of a large
  // build are too many to be read twice.
  for (const FileEntry& file : manifest.files) {
    length += FILE_FRAME + file.path.size() + file.hash.size() + file.chunks.size() * (CHUNK_FRAME + HASH_DIGITS);
  }
  return length;
}

// Writes at a pointer into room made ahead at the end of the text. The room
// is made in steps, so its zero fill is still in the cache when it is
// written over; each put has room made for it by the caller.
class RoomWriter {
 public:
  explicit RoomWriter(std::size_t expected) {
    text_.reserve(expected);
    at_ = end_ = text_.data();
  }

  // At least `size` bytes of room at the write position.
  void make_room(std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - at_)) grow(size);
  }

  void put(std::string_view bytes) {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void put(char c) { *at_++ = c; }
  void put_u64(std::uint64_t value) { at_ = std::to_chars(at_, at_ + U64_DIGITS, value).ptr; }

  // A text: copied between quotes when nothing in it needs escaping, else
  // through the escaping of every writer. Makes its own room.
  void put_text(std::string_view text) {
    if (json::plain_prefix(text) == text.size()) {
      make_room(text.size() + 2);
      put_quoted(text);
    } else {
      put_escaped(text);
    }
  }
  // A hash: within room made for its digits and quotes.
  void put_hash(std::string_view hash) {
    if (is_hex_hash(hash)) {
      *at_++ = '"';
      std::memcpy(at_, hash.data(), HASH_DIGITS);
      at_ += HASH_DIGITS;
      *at_++ = '"';
    } else {
      put_escaped(hash);
    }
  }

  std::string take() {
    text_.resize(written());
    return std::move(text_);
  }

 private:
  static constexpr std::size_t STEP = 64 * 1024;

  std::size_t written() const { return static_cast<std::size_t>(at_ - text_.data()); }

  void put_quoted(std::string_view text) {
    *at_++ = '"';
    put(text);
    *at_++ = '"';
  }

  // Keeps the room that was made, as the caller counts on it.
  void put_escaped(std::string_view text) {
    const std::size_t room = static_cast<std::size_t>(end_ - at_);
    text_.resize(written());
    json::append_quoted(text_, text);
    at_ = end_ = text_.data() + text_.size();
    make_room(room);
  }

  void grow(std::size_t size) {
    const std::size_t used = written();
    text_.resize(used + std::max(size, STEP));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string text_;  // the bytes written, then the room
  char* at_ = nullptr;
  char* end_ = nullptr;
};

void put_chunk(RoomWriter& out, const ChunkRef& chunk, bool first) {
  out.make_room(CHUNK_FRAME + HASH_DIGITS);
  if (!first) out.put(',');
  out.put(CHUNK_HASH);
  out.put_hash(chunk.hash);
  out.put(OFFSET);
  out.put_u64(chunk.offset);
  out.put(CHUNK_SIZE);
  out.put_u64(chunk.size);
  out.put(ZSIZE);
  out.put_u64(chunk.zsize);
  out.put(CHUNK_END);
}

void put_file(RoomWriter& out, const FileEntry& file, bool first) {
  out.make_room(1 + PATH.size());
  if (!first) out.put(',');
  out.put(PATH);
  out.put_text(file.path);
  out.make_room(FILE_FRAME + HASH_DIGITS);
  out.put(FILE_SIZE);
  out.put_u64(file.size);
  out.put(FILE_HASH);
  out.put_hash(file.hash);
  if (file.executable) {
    out.put(EXECUTABLE);
  } else {
    out.put(NOT_EXECUTABLE);
  }
  for (std::size_t i = 0; i < file.chunks.size(); ++i) put_chunk(out, file.chunks[i], i == 0);
  out.make_room(FILE_END.size());
  out.put(FILE_END);
}

}  // namespace

std::string manifest_to_json(const Manifest& manifest) {
  RoomWriter out(plain_length(manifest));
  out.make_room(FORMAT.size() + U64_DIGITS + GAME.size());
  out.put(FORMAT);
  out.put_u64(manifest.format);
  out.put(GAME);
  out.put_text(manifest.game);
  out.make_room(VERSION.size());
  out.put(VERSION);
  out.put_text(manifest.version);
  if (manifest.launch) {
    out.make_room(LAUNCH.size());
    out.put(LAUNCH);
    out.put_text(*manifest.launch);
  }
  out.make_room(FILES.size());
  out.put(FILES);
  for (std::size_t i = 0; i < manifest.files.size(); ++i) put_file(out, manifest.files[i], i == 0);
  out.make_room(MANIFEST_END.size());
  out.put(MANIFEST_END);
  return out.take();
}

}  // namespace torvane::core
