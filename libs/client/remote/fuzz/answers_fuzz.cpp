// The catalogue's answers as the launcher and the studio read them. The first
// byte picks the reader, the rest is the answer's body. Whatever the body,
// reading never crashes and gives a value or an error with a message; a value
// written back as JSON reads again to the same value.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "torvane/base/bytes.hpp"
#include "torvane/client/remote/grant.hpp"
#include "torvane/client/remote/records_json.hpp"
#include "torvane/client/remote/requests.hpp"
#include "torvane/http/json.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/publisher/records.hpp"

namespace {

using namespace torvane;

void require(bool holds) {
  if (!holds) std::abort();
}

template <class T, class Parse>
void read_record(std::string_view body, Parse parse) {
  const auto read = parse(body);
  if (!read) {
    require(!read.error().message().empty() && read.error().line() > 0);
    return;
  }
  const std::string written = json::to_json(*read);
  const auto again = parse(written);
  require(again && json::to_json(*again) == written);
  if constexpr (std::equality_comparable<T>) require(*again == *read);
}

template <class T>
void read_studio_answer(std::string_view body) {
  // Through the HTTP answer, as the studio client reads it.
  const http::Response answer(200, http::Url(), {}, std::string(body));
  const auto read = http::read_json<T>(answer);
  if (!read) return;
  const auto again = json::parse<T>(json::to_json(*read));
  require(again && *again == *read);
}

void read_grant(std::string_view token) {
  const auto grant = client::read_grant_token(token);
  if (grant) require(grant->token == token);
}

void read_error_answer(std::string_view input) {
  // The first byte is the status code's offset from 400.
  if (input.empty()) return;
  const int status = 400 + static_cast<unsigned char>(input[0]);
  const http::Response answer(status, http::Url(), {}, std::string(input.substr(1)));
  const auto checked = client::check_response(answer, "game");
  require(!checked);
  require(!client::server_error_text(answer.body()).empty() || input.size() > 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = as_text(std::as_bytes(std::span(data + 1, size - 1)));
  switch (data[0] % 8) {
    case 0: read_record<client::Games>(body, client::parse_games); break;
    case 1: read_record<client::ChannelPointer>(body, client::parse_channel_pointer); break;
    case 2: {
      const auto response = client::parse_grant_response(body);
      if (response) read_grant(response->grant);
      read_record<client::GrantResponse>(body, client::parse_grant_response);
      break;
    }
    case 3: read_grant(body); break;
    case 4: read_record<client::DeviceCode>(body, client::parse_device_code); break;
    case 5: read_studio_answer<publisher::MissingChunks>(body); break;
    case 6: read_studio_answer<publisher::CommittedBuild>(body); break;
    case 7: read_error_answer(body); break;
  }
  return 0;
}
