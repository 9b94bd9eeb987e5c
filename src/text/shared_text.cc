// The shared text's block: a reference count, a size and the bytes, in one allocation.
#include "text/shared_text.h"

#include <cstring>
#include <new>
#include <utility>

namespace corvane {

struct SharedText::Block {
  std::atomic<std::size_t> references;
  std::size_t size;

  // The bytes follow the block in its allocation.
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* storage = ::operator new(sizeof(Block) + text.size());
  block_ = new (storage) Block{{1}, text.size()};
  std::memcpy(block_->bytes(), text.data(), text.size());
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  other.retain();  // first, so that assigning a text to itself keeps it
  releaseBlock(block_);
  block_ = other.block_;
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    releaseBlock(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

std::string_view SharedText::view() const {
  return block_ == nullptr ? std::string_view() : std::string_view(block_->bytes(), block_->size);
}

void SharedText::retain() const noexcept {
  if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
}

void SharedText::releaseBlock(Block* block) noexcept {
  // The last owner's reading of the bytes happens before they are freed.
  if (block == nullptr || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->~Block();
  ::operator delete(block);
}

}  // namespace corvane
