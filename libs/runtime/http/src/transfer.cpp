#include "transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace torvane::http {

Error Error::body_too_large(std::string url, std::uint64_t limit) {
  Error error(ErrorKind::Body, "body too large", std::move(url), {fmt::format("the limit is {} bytes", limit)});
  error.too_large_ = true;
  return error;
}

}  // namespace torvane::http

namespace torvane::http::detail {
namespace {

// Larger reads than libcurl's 16 KiB default mean fewer wake-ups per megabyte.
constexpr long RECEIVE_BUFFER = 256 * 1024;

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers().begin(), request.headers().end(),
                     [&](const Header& h) { return equals_ignoring_case(h.name, name); });
}

// "HTTP/1.1 200 OK" -> 200; 0 when the line is not a status line.
int status_of(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int status = 0;
  auto digits = line.substr(blank + 1, 3);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return ec == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_arrival = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head_status = status_of(line);
    t.head_done = false;
    t.answer_headers.clear();
  } else if (trim(line).empty()) {
    t.head_done = t.head_status >= 200;  // 1xx heads are followed by the real one
    if (t.head_sink && t.head_status >= 200 && t.head_status <= 299) t.head_sink(t.answer_headers);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t.answer_headers.push_back(
        Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

// A coded answer announces its coded length, which the decoded body
// outgrows: grown by doubling, a large body would be copied at each step and
// leave the smaller rooms behind, resident, about twice its size in all. Room
// that is never written takes no memory, so a large coded answer gets
// plenty; below a megabyte the copies are small and their rooms soon reused.
constexpr std::uint64_t CODED_ROOM_FACTOR = 16;
constexpr std::uint64_t CODED_ROOM_FROM = std::uint64_t{1} << 20;

bool is_coded(const Transfer& t) {
  return std::any_of(t.answer_headers.begin(), t.answer_headers.end(), [](const Header& h) {
    return equals_ignoring_case(h.name, "Content-Encoding") && !equals_ignoring_case(h.value, "identity");
  });
}

// The room made at the first byte of a body of `announced` bytes.
std::uint64_t answer_room(const Transfer& t, std::uint64_t announced) {
  if (announced < CODED_ROOM_FROM || !is_coded(t)) return std::min(announced, t.body_limit);
  return announced >= t.body_limit / CODED_ROOM_FACTOR ? t.body_limit : announced * CODED_ROOM_FACTOR;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_arrival = std::chrono::steady_clock::now();
  std::string_view piece(data, size * count);
  t.received += piece.size();
  if (t.received > t.body_limit) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Only a success goes to the sink; error answers are kept for the caller to read.
  if (t.sink && t.head_status >= 200 && t.head_status <= 299) {
    if (auto sent = t.sink(piece); !sent) {
      t.sink_error = std::move(sent).error();
      return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
  }
  if (t.answer_body.empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      const auto expected = static_cast<size_t>(answer_room(t, static_cast<std::uint64_t>(length)));
      // Growing a given buffer would double its room; room of that size is
      // made instead, and the buffer too small for this body goes.
      if (t.answer_body.capacity() < expected) {
        std::string room;
        room.reserve(expected);
        t.answer_body = std::move(room);
      }
    }
  }
  t.answer_body.append(piece);
  return piece.size();
}

// Called about once a second while nothing happens (libcurl's low-speed
// check wakes the transfer up), and whenever data moves.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t.seen_down) {
    t.seen_down = down;
    t.last_arrival = now;
  }
  if (t.silence && now - t.last_arrival >= *t.silence) {
    t.stalled = true;
    return 1;  // ends the transfer
  }
  return 0;  // go on (CURL_PROGRESSFUNC_CONTINUE would also print libcurl's meter)
}

bool silent_for_limit(const Transfer& t) {
  return t.silence && std::chrono::steady_clock::now() - t.last_arrival >= *t.silence;
}

std::string header_line(const Header& h) {
  // libcurl drops "Name:" with nothing after it; "Name;" sends an empty value.
  return h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
}

bool add_line(curl_slist*& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (!grown) return false;
  list = grown;
  return true;
}

bool set_method(Transfer& t, const Request& request) {
  bool ok = true;
  auto send_body = [&] {
    const std::string_view bytes = t.request_body ? std::string_view(*t.request_body) : std::string_view("");
    ok = ok && curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, bytes.data()) == CURLE_OK;
  };
  const auto standard = request.method().standard();
  if (standard == Method::Get) {
    ok = curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (standard == Method::Head) {
    ok = curl_easy_setopt(t.easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (standard == Method::Post) {
    ok = curl_easy_setopt(t.easy, CURLOPT_POST, 1L) == CURLE_OK;
    send_body();
  } else {
    // libcurl copies the text.
    const std::string name(request.method().name());
    ok = curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, name.c_str()) == CURLE_OK;
    // A PUT or PATCH without a body says so with a length of 0, as servers
    // expect of methods whose requests carry content.
    if (request.body_bytes() || standard == Method::Put || standard == Method::Patch) send_body();
  }
  return ok;
}

bool set_headers(Transfer& t, const Request& request) {
  for (const auto& h : request.headers()) {
    if (!add_line(t.header_list, header_line(h))) return false;
  }
  // libcurl would add a form Content-Type to a POST of its own accord, and
  // hold large bodies back for a 100-continue round trip.
  if (request.method() != Method::Get && request.method() != Method::Head && !has_header(request, "Content-Type")) {
    if (!add_line(t.header_list, "Content-Type:")) return false;
  }
  if (!add_line(t.header_list, "Expect:")) return false;
  return curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list) == CURLE_OK;
}

bool set_common(Transfer& t, const ClientSettings& settings, const Request& request) {
  const auto& o = settings.options;
  // 0: libcurl's "no limit".
  auto timeout = request.unlimited_time() ? std::chrono::milliseconds(0) : request.time_limit().value_or(o.timeout);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(t.easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, t.url.text().c_str());
  set(CURLOPT_PATH_AS_IS, 1L);  // libcurl would resolve dot segments again (see url.cpp)
  set(CURLOPT_PROTOCOLS_STR, request.only_https() ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours to follow (see redirects.cpp)
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) set(CURLOPT_CAINFO, o.ca_file.c_str());
  if (!o.user_agent.empty()) set(CURLOPT_USERAGENT, o.user_agent.c_str());
  if (const auto& stall = request.stall()) {
    // A silence limit keeps libcurl's own check at 1 byte a second: it wakes
    // the transfer every second for on_progress, and backs it up.
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(stall->bytes_per_second, 1)));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall->window.count()));
    if (stall->bytes_per_second == 0) {
      t.silence = stall->window;
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &on_progress);
      set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    }
  }
  if (!request.accepted_encodings().empty()) set(CURLOPT_ACCEPT_ENCODING, request.accepted_encodings().c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(t.body_limit, INT64_MAX)));
  set(CURLOPT_ERRORBUFFER, t.error_buffer);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_CLOSESOCKETFUNCTION, settings.close_socket);
  set(CURLOPT_CLOSESOCKETDATA, settings.close_socket_data);
  return ok;
}

std::string detail_text(const Transfer& t, CURLcode code) {
  return t.error_buffer[0] != '\0' ? std::string(trim(t.error_buffer)) : std::string(curl_easy_strerror(code));
}

bool connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// An error answer says what went wrong in its status alone. When its body was
// cut short or too large, the caller still gets the status to check (with no
// body) rather than a failure that reads as a transport one and is retried.
// A time limit that runs out stays a time-out.
bool error_answer_without_body(const Transfer& t, CURLcode code) {
  if (t.head_status < 400 || code == CURLE_OK || code == CURLE_OPERATION_TIMEDOUT || t.stalled) return false;
  // libcurl refuses a too large length as soon as it reads it, before the head ends.
  return t.too_large || code == CURLE_FILESIZE_EXCEEDED || t.head_done;
}

}  // namespace

Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(header_list);
}

Result<void, Error> configure(Transfer& t, const Request& request, const ClientSettings& settings,
                              std::string body) {
  t.answer_body = std::move(body);
  t.answer_body.clear();
  t.url = request.url();
  t.body_limit = request.limit();
  t.sink = request.body_sink();
  t.head_sink = request.answer_head_sink();
  t.last_arrival = std::chrono::steady_clock::now();
  t.request_body = request.body_bytes();
  t.easy = curl_easy_init();
  if (!t.easy || !set_common(t, settings, request) || !set_method(t, request) || !set_headers(t, request)) {
    return fail(Error(ErrorKind::Build, "could not build the request", t.url.text(), {"libcurl refused an option"}));
  }
  return {};
}

Result<Response, Error> outcome(Transfer& t, CURLcode code) {
  const std::string& url = t.url.text();
  if (error_answer_without_body(t, code)) {
    return Response(t.head_status, t.url, std::move(t.answer_headers), std::string());
  }
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(Error::body_too_large(url, t.body_limit));
  }
  if (t.sink_error) {
    return fail(Error(ErrorKind::Body, "error reading response body", url, {*t.sink_error}));
  }
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    return Response(static_cast<int>(status), t.url, std::move(t.answer_headers), std::move(t.answer_body));
  }
  if (t.stalled || (code == CURLE_OPERATION_TIMEDOUT && silent_for_limit(t))) {
    return fail(Error(ErrorKind::Timeout, fmt::format("request to {} timed out", url), url,
                      {fmt::format("no data arrived for {} second{}", t.silence->count(),
                                   t.silence->count() == 1 ? "" : "s")}));
  }
  std::string why = detail_text(t, code);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fail(Error(ErrorKind::Timeout, fmt::format("request to {} timed out", url), url, {why}));
  }
  if (connect_failure(code)) {
    return fail(Error(ErrorKind::Connect, fmt::format("could not connect to {}", url), url, {why}));
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail(Error(ErrorKind::Build, "could not build the request", url, {why}));
  }
  if (t.head_done) {
    return fail(Error(ErrorKind::Body, "error reading response body", url, {why}));
  }
  return fail(Error(ErrorKind::Send, fmt::format("error sending request to {}", url), url, {why}));
}

}  // namespace torvane::http::detail
