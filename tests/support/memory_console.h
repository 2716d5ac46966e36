// The console of the tests and benchmarks: keys come from a script, the
// screen can be inspected and, when recording, is kept as it stood at every
// key read.
#pragma once

#include <cstddef>
#include <vector>

#include "console/console.h"

namespace zarpo::console {

class MemoryConsole : public Console {
 public:
  struct Snapshot {
    Screen screen;
    bool cursor_visible;
    int cursor_row;
    int cursor_col;
  };

  explicit MemoryConsole(std::vector<int> keys = {});

  void OpenDisplay() override;
  void CloseDisplay() override;
  // The next scripted key; kKeyEsc once the script is used up.
  int ReadKey() override;
  void Beep() override { ++beeps_; }

  void SetKeys(std::vector<int> keys) {
    keys_ = std::move(keys);
    next_key_ = 0;
  }
  // The terminal's size (80 x 25 unless set); the screen is resized to it.
  void SetSize(int rows, int cols) { screen_.Resize(rows, cols); }
  // A resize in the script: when key number before_key (from 0) is due,
  // the screen first takes the size rows x cols and ReadKey returns
  // kKeyResize; the key comes at the next read.
  void ScriptResize(std::size_t before_key, int rows, int cols) { resizes_.push_back({before_key, rows, cols}); }
  // Keeps a Snapshot at every ReadKey (off by default).
  void Record(bool on) { record_ = on; }

  bool IsOpen() const { return open_; }
  int Opens() const { return opens_; }
  int Closes() const { return closes_; }
  int Beeps() const { return beeps_; }
  std::size_t KeysRead() const { return next_key_; }
  const std::vector<Snapshot>& Snapshots() const { return snapshots_; }

 private:
  struct Resize {
    std::size_t before_key;
    int rows, cols;
  };
  std::vector<int> keys_;
  std::vector<Resize> resizes_;
  std::size_t next_key_ = 0;
  std::vector<Snapshot> snapshots_;
  bool record_ = false;
  bool open_ = false;
  int opens_ = 0;
  int closes_ = 0;
  int beeps_ = 0;
};

}  // namespace zarpo::console
