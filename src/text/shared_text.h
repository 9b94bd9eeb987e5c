// An immutable text shared by every copy of it: copying costs a reference
// count, never the text's size, and a copy stays valid when the original is
// replaced.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// One pointer wide; the count, the size and the bytes share one allocation,
// so that a text costs no more memory than a std::string holding it.
class SharedText {
 public:
  SharedText() = default;
  // Implicit, so that a record's text field is set from any text.
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { releaseBlock(block_); }

  // Replaces the text; copies made before keep the old one.
  void assign(std::string_view text) { *this = SharedText(text); }

  std::string_view view() const;
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return block_ == nullptr; }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator!=(const SharedText& a, std::string_view b) { return a.view() != b; }

 private:
  struct Block;

  void retain() const noexcept;
  static void releaseBlock(Block* block) noexcept;

  Block* block_ = nullptr;  // null for the empty text
};

}  // namespace corvane
