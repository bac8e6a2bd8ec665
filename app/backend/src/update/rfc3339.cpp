/*
 * Checks that a text is an RFC 3339 date and time, and says why when it isn't. A cursor moves once
 * through the text, each step consuming its part or failing, so the checks must run in the order
 * of the text. No date value is produced; only the year, month and day are kept, for the length of
 * the month.
 */
#include "torvane/backend/update/rfc3339.hpp"

#include <fmt/format.h>

namespace torvane::backend {

namespace {

// skip() doesn't test for the end, so callers first confirm a character with next_is, next_in or
// digit_next.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Exactly `digits` decimal digits within [low, high].
  Result<int, std::string> number(std::string_view part, int digits, int low, int high) {
    // The callers ask for at most four digits, so the value can't overflow an int.
    int value = 0;
    for (int i = 0; i < digits; ++i) {
      if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') {
        return fail(fmt::format("the {} is not {} digits", part, digits));
      }
      value = value * 10 + (text_[at_++] - '0');
    }
    if (value < low || value > high) return fail(fmt::format("the {} is out of range", part));
    return value;
  }

  Result<void, std::string> separator(std::string_view accepted, std::string_view after) {
    if (at_ < text_.size() && accepted.find(text_[at_]) != std::string_view::npos) {
      ++at_;
      return {};
    }
    return fail(fmt::format("a separator is missing after the {}", after));
  }

  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool next_in(std::string_view set) const { return at_ < text_.size() && set.find(text_[at_]) != std::string_view::npos; }
  void skip() { ++at_; }
  bool digit_next() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  bool at_end() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// 2024 and 2000 are leap years; 1900 is not, since it divides by 100 but not by 400.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs a month from 1 to 12, which the range given to number() guarantees.
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

}  // namespace

Result<void, std::string> check_rfc3339(std::string_view text) {
  DateReader reader(text);
  TORVANE_TRY(const int year, reader.number("year", 4, 0, 9999));
  TORVANE_TRY_VOID(reader.separator("-", "year"));
  TORVANE_TRY(const int month, reader.number("month", 2, 1, 12));
  TORVANE_TRY_VOID(reader.separator("-", "month"));
  TORVANE_TRY(const int day, reader.number("day", 2, 1, 31));
  // The reader only limits the day to 31. This refuses 2023-02-29, where the month has 28 days,
  // and lets 2024-02-29 pass.
  if (day > days_in(year, month)) return fail(std::string("the day is out of range for the month"));
  TORVANE_TRY_VOID(reader.separator("Tt ", "day"));
  TORVANE_TRY_VOID(reader.number("hour", 2, 0, 23));
  TORVANE_TRY_VOID(reader.separator(":", "hour"));
  TORVANE_TRY_VOID(reader.number("minute", 2, 0, 59));
  TORVANE_TRY_VOID(reader.separator(":", "minute"));
  // 60 is accepted in any minute, not just at the end of a day.
  TORVANE_TRY_VOID(reader.number("second", 2, 0, 60));  // a leap second
  if (reader.next_is('.')) {
    reader.skip();
    // A dot needs at least one digit after it. Further digits are skipped without being stored, so
    // their number has no limit.
    if (!reader.digit_next()) return fail(std::string("the fraction of a second has no digits"));
    while (reader.digit_next()) reader.skip();
  }
  if (reader.next_in("Zz")) {
    reader.skip();
  } else if (reader.next_in("+-")) {
    reader.skip();
    TORVANE_TRY_VOID(reader.number("offset hour", 2, 0, 23));
    TORVANE_TRY_VOID(reader.separator(":", "offset hour"));
    TORVANE_TRY_VOID(reader.number("offset minute", 2, 0, 59));
  } else {
    // A time without "Z" or a numeric offset is refused, not taken as local or UTC.
    return fail(std::string("the offset from UTC is missing"));
  }
  if (!reader.at_end()) return fail(std::string("there is text after the date and time"));
  return {};
}

}  // namespace torvane::backend
