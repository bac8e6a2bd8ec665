/*
 * Decides whether an answer leads to another request and builds that request. An answer that is no
 * redirect, or has no Location, is final; too many redirects, a bad target or a forbidden scheme
 * give an error. Otherwise a copy of the old request gets the new URL and loses what must not
 * travel on: the body when it turns into a GET, and sensitive headers when the origin changes.
 */
#include "redirects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace torvane::http {
namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool names(const Header& h, std::string_view name) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

// 301 and 302 after a POST, and 303 after anything but HEAD, continue as a GET without the body.
bool becomes_get(const Method& method, int status) {
  if (status == 303) return method != Method::Head && method != Method::Get;
  return (status == 301 || status == 302) && method == Method::Post;
}

}  // namespace

Result<std::optional<Request>, Error> Redirects::next(const Request& request, const Response& answer,
                                                     std::size_t followed, std::size_t limit) {
  if (!is_redirect(answer.status())) return std::optional<Request>();
  auto location = answer.header("Location");
  if (!location) return std::optional<Request>();
  // With a limit of 2, followed values 0 and 1 pass and the third redirect fails.
  if (followed >= limit) {
    return fail(Error(ErrorKind::Redirect, "too many redirects", request.url().text(),
                      {fmt::format("the limit is {}", limit)}));
  }
  auto target = Url::resolve(request.url(), *location);
  if (!target) return fail(std::move(target).error());
  if (request.only_https() && target->scheme() != "https") {
    return fail(Error(ErrorKind::Redirect, "redirect to a non-https address", request.url().text(),
                      {target->text()}));
  }

  Request next = request;
  // Compared before the target is moved into the copy on the next line.
  bool cross_origin = !target->same_origin(request.url());
  next.url_ = std::move(*target);
  if (becomes_get(request.method(), answer.status())) {
    next.method_ = Method::Get;
    next.body_.reset();
    std::erase_if(next.headers_, [](const Header& h) { return names(h, "Content-Type") || names(h, "Content-Length"); });
  }
  // Relies on the flag Request::header sets on each header; an unflagged one goes to the new
  // origin too.
  if (cross_origin) std::erase_if(next.headers_, [](const Header& h) { return h.sensitive; });
  return std::optional<Request>(std::move(next));
}

}  // namespace torvane::http
