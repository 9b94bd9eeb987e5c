// An immutable text shared by every copy of it: copying costs a reference
// count, never the text's size, and a copy stays valid when the original is
// replaced.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

class SharedText {
 public:
  SharedText() = default;
  // Implicit, so that a record's text field is set from any text.
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  // Replaces the text; copies made before keep the old one.
  void assign(std::string_view text) { *this = SharedText(text); }

  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator!=(const SharedText& a, std::string_view b) { return a.view() != b; }

 private:
  std::shared_ptr<const std::string> text_;  // null for the empty text
};

}  // namespace corvane
