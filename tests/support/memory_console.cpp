/*
 * Replays scripted keys and resizes, one per ReadKey call.
 */
#include "memory_console.h"

#include <utility>

namespace zarpo::console {

MemoryConsole::MemoryConsole(std::vector<int> keys) : keys_(std::move(keys)) {}

void MemoryConsole::OpenDisplay() {
  open_ = true;
  ++opens_;
}

void MemoryConsole::CloseDisplay() {
  // A repeated close counts once, so closes_ never exceeds opens_.
  if (!open_) return;
  open_ = false;
  ++closes_;
  cursor_visible_ = true;
}

int MemoryConsole::ReadKey() {
  if (record_) snapshots_.push_back({screen_, cursor_visible_, cursor_row_, cursor_col_});
  for (auto r = resizes_.begin(); r != resizes_.end(); ++r) {
    if (r->before_key == next_key_) {
      screen_.Resize(r->rows, r->cols);
      // Erased to fire once; a second resize for the same key comes at the next read.
      resizes_.erase(r);
      return kKeyResize;
    }
  }
  // With 2 keys, a resize at before_key 2 still comes ahead of kKeyEsc.
  if (next_key_ >= keys_.size()) return kKeyEsc;
  return keys_[next_key_++];
}

}  // namespace zarpo::console
