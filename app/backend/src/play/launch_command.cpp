#include "torvane/backend/play/launch_command.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "torvane/base/text.hpp"

namespace torvane::backend {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }


// Reads the words of one text; every special character is ASCII, so the
// bytes of other characters pass through untouched.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  // False when a quote is left open.
  bool run(std::vector<std::string>& words) {
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (is_separator(c)) {
        end_word(words);
      } else if (c == '#' && !in_word_) {
        skip_comment();
      } else if (c == '\\') {
        unquoted_escape();
      } else if (c == '\'') {
        if (!single_quoted()) return false;
      } else if (c == '"') {
        if (!double_quoted()) return false;
      } else {
        take(c);
      }
    }
    end_word(words);
    return true;
  }

 private:
  void take(char c) {
    word_.push_back(c);
    in_word_ = true;
  }

  void end_word(std::vector<std::string>& words) {
    if (!in_word_) return;
    words.push_back(std::move(word_));
    word_.clear();
    in_word_ = false;
  }

  // Up to the next line feed, which then separates as usual.
  void skip_comment() {
    const std::size_t line_end = text_.find('\n', at_);
    at_ = line_end == std::string_view::npos ? text_.size() : line_end;
  }

  void unquoted_escape() {
    if (at_ == text_.size()) {
      take('\\');  // a backslash at the very end stands for itself
      return;
    }
    const char next = text_[at_++];
    if (next != '\n') take(next);  // a continued line leaves nothing behind
  }

  bool single_quoted() {
    in_word_ = true;
    const std::size_t close = text_.find('\'', at_);
    if (close == std::string_view::npos) return false;
    word_.append(text_.substr(at_, close - at_));
    at_ = close + 1;
    return true;
  }

  bool double_quoted() {
    in_word_ = true;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        word_.push_back(c);
        continue;
      }
      if (at_ == text_.size()) return false;
      const char next = text_[at_++];
      if (next == '$' || next == '`' || next == '"' || next == '\\') {
        word_.push_back(next);
      } else if (next != '\n') {
        word_.push_back('\\');
        word_.push_back(next);
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string word_;
  bool in_word_ = false;
};

void replace_placeholder(std::string& word, std::string_view launch_file) {
  for (std::size_t at = word.find(COMMAND_PLACEHOLDER); at != std::string::npos;
       at = word.find(COMMAND_PLACEHOLDER, at + launch_file.size())) {
    word.replace(at, COMMAND_PLACEHOLDER.size(), launch_file);
  }
}

}  // namespace

Result<std::vector<std::string>, std::string> split_launch_command(std::string_view text) {
  std::vector<std::string> words;
  if (!Splitter(text).run(words)) return fail(std::string(UNCLOSED_QUOTE));
  return words;
}

bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view name = word.substr(0, equals);
  if (!is_ascii_letter(name.front()) && name.front() != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

LaunchLine launch_line(std::vector<std::string> words, std::string_view launch_file) {
  LaunchLine line;
  auto others = std::find_if_not(words.begin(), words.end(), [](const std::string& word) { return is_assignment(word); });
  line.environment.assign(std::make_move_iterator(words.begin()), std::make_move_iterator(others));
  const bool wrapped = std::any_of(others, words.end(), [](const std::string& word) {
    return word.find(COMMAND_PLACEHOLDER) != std::string::npos;
  });
  if (!wrapped) line.argv.emplace_back(launch_file);
  for (auto word = others; word != words.end(); ++word) {
    if (wrapped) replace_placeholder(*word, launch_file);
    line.argv.push_back(std::move(*word));
  }
  return line;
}

}  // namespace torvane::backend
