// The picker driven by scripts of keys on the in-memory console: where the
// cursor, the list and the offset end up, what ReadTagline is asked for, the
// screen it draws, and the display being given back on every way out.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/process.h"
#include "taglines/tagline_file_edit.h"
#include "taglines/tagline_list.h"
#include "test_support.h"
#include "memory_console.h"

namespace zarpo::picker {
namespace {

namespace fs = std::filesystem;
using console::MemoryConsole;

// Keys as words: "Dn*200 PD Ent". Up Dn Lf Rt PU PD Hm En Esc Tab Ent Ins
// Del, CN CP (Ctrl-N, Ctrl-P), Sp (a blank), Bs (Backspace), CU (Ctrl-U), CW
// (Ctrl-W), U+XXXX (a character beyond ASCII), any other single character
// as itself; "*N" repeats. 'text' types the characters of text, blanks
// included. "@RxC" resizes the terminal to R rows and C columns before the
// next key.
struct Keys {
  std::vector<int> keys;
  struct Resize {
    std::size_t before_key;
    int rows, cols;
  };
  std::vector<Resize> resizes;
};
Keys ScriptWithResizes(const std::string& words) {
  Keys out;
  std::vector<int>& keys = out.keys;
  std::istringstream in(words);
  std::string w;
  while (in >> w) {
    if (w[0] == '\'') {
      // Up to the closing quote, which may lie in a later word.
      std::string text = w.substr(1);
      while (text.empty() || text.back() != '\'') {
        std::string more;
        if (!std::getline(in, more, '\'')) break;
        text += more + "'";
      }
      text.pop_back();
      for (const char c : text) keys.push_back(static_cast<unsigned char>(c));
      continue;
    }
    int times = 1;
    if (const auto star = w.find('*'); star != std::string::npos && star > 0) {
      times = std::stoi(w.substr(star + 1));
      w = w.substr(0, star);
    }
    int key = 0;
    if (w.size() > 1 && w[0] == '@') {
      const std::size_t x = w.find('x');
      out.resizes.push_back({keys.size(), std::stoi(w.substr(1, x - 1)), std::stoi(w.substr(x + 1))});
      continue;
    }
    if (w.rfind("U+", 0) == 0) key = console::CharacterKey(static_cast<char32_t>(std::stoul(w.substr(2), nullptr, 16)));
    else if (w == "Up") key = console::kKeyUp;
    else if (w == "Dn") key = console::kKeyDown;
    else if (w == "Lf") key = console::kKeyLeft;
    else if (w == "Rt") key = console::kKeyRight;
    else if (w == "PU") key = console::kKeyPgUp;
    else if (w == "PD") key = console::kKeyPgDn;
    else if (w == "Esc") key = console::kKeyEsc;
    else if (w == "Tab") key = console::kKeyTab;
    else if (w == "Ent") key = console::kKeyEnter;
    else if (w == "Hm") key = console::kKeyHome;
    else if (w == "En") key = console::kKeyEnd;
    else if (w == "Ins") key = console::kKeyInsert;
    else if (w == "Del") key = console::kKeyDelete;
    else if (w == "CN") key = 0x0E;
    else if (w == "CP") key = 0x10;
    else if (w == "Bs") key = 0x7F;
    else if (w == "Sp") key = ' ';
    else if (w == "CU") key = 0x15;
    else if (w == "CW") key = 0x17;
    else if (w.size() == 1) key = static_cast<unsigned char>(w[0]);
    else ADD_FAILURE() << "unknown key word " << w;
    if (key != 0) keys.insert(keys.end(), static_cast<std::size_t>(times), key);
  }
  return out;
}
std::vector<int> Script(const std::string& words) { return ScriptWithResizes(words).keys; }

struct Outcome {
  PickResult result{};
  PickerState state;
  std::string tagline;
  std::string file;                      // the tagline file name afterwards
  int beeps = 0;
  int opens = 0;
  int closes = 0;
  std::vector<MemoryConsole::Snapshot> keys;  // the screen at each key read
};

// The in-memory console that also changes something (the tagline file)
// when a given key is read.
class ChangingConsole : public MemoryConsole {
 public:
  ChangingConsole(std::vector<int> keys, std::function<void()> change, std::size_t at)
      : MemoryConsole(std::move(keys)), change_(std::move(change)), at_(at) {}
  int ReadKey() override {
    if (change_ && KeysRead() == at_) std::exchange(change_, nullptr)();
    return MemoryConsole::ReadKey();
  }

 private:
  std::function<void()> change_;
  std::size_t at_;
};

class PickerTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) { return scratch_.Write(name, bytes); }
  // Lines made by text(k) for k = 0 .. n-1, each ended by a line end but the
  // last, so the list has exactly n entries.
  template <typename F>
  std::string Numbered(const std::string& name, int n, F text) {
    std::string bytes;
    for (int k = 0; k < n; ++k) bytes += std::string(text(k)) + (k + 1 < n ? "\n" : "");
    return Write(name, bytes);
  }
  std::string Hundred() {
    return Numbered("hundred.txt", 100, [](int k) { return "entry " + std::to_string(k); });
  }

  // Runs the picker on a terminal of rows x cols, in the scratch directory
  // (the file prompt shows it). change, when given, runs as key number
  // change_at (from 0) is read.
  Outcome Pick(std::string file, const std::string& keys, int rows = 25, int cols = 80,
               std::function<void()> change = nullptr, std::size_t change_at = 0) {
    Outcome o;
    const Keys script = ScriptWithResizes(keys);
    ChangingConsole con(script.keys, std::move(change), change_at);
    con.SetSize(rows, cols);
    for (const Keys::Resize& r : script.resizes) con.ScriptResize(r.before_key, r.rows, r.cols);
    con.Record(true);
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    o.result = PickTagline(con, file, o.tagline, driver::WrapTagline, &o.state);
    fs::current_path(before);
    o.file = file;
    o.beeps = con.Beeps();
    o.opens = con.Opens();
    o.closes = con.Closes();
    o.keys = con.Snapshots();
    EXPECT_FALSE(con.IsOpen());
    return o;
  }

  testing::ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

std::string Entry(std::int64_t k) { return "entry " + std::to_string(k); }

bool IsReverse(std::uint8_t a) { return a == console::kReverse || a == console::kReverseMatch; }

// What a screen must show for a state: the status line, the cursor row in
// reverse over all 80 columns and every other cell of rows 1-23 normal, and
// (at offset 0 in a list of "entry k" lines) the entry of the top line on
// list row 0.
void ExpectScreen(const MemoryConsole::Snapshot& snap, std::int64_t top, std::int64_t row, std::int64_t offset,
                  bool entries_named = true) {
  const console::Screen& s = snap.screen;
  const std::string status = " Line: " + std::to_string(top + row) + " Offset: " + std::to_string(offset) + " ";
  EXPECT_EQ(s.RowText(24).substr(0, 3 * 5 + status.size()).find(status), 3u * 5) << s.RowText(24);
  for (int r = 1; r <= 23; ++r) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(IsReverse(s.At(r, c).attr), r == row + 1) << "row " << r << " column " << c;
    }
  }
  if (entries_named && offset == 0) {
    EXPECT_EQ(s.RowText(1).rfind("│   " + Entry(top) + " ", 0), 0u) << s.RowText(1);
  }
  EXPECT_FALSE(snap.cursor_visible);
}

std::string Dashes(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "─";
  return t;
}

// ---------------------------------------------------------------------------
// Moving through a list of 100 entries.

struct MoveCase {
  const char* keys;
  std::int64_t top, row, offset;
};

TEST_F(PickerTest, MovesAndClampsInAHundredEntries) {
  const std::string file = Hundred();
  const MoveCase cases[] = {
      {"", 0, 0, 0},
      {"PD", 0, 21, 0},
      {"PD PD", 20, 22, 0},
      {"PD PD PU", 20, 1, 0},
      {"Dn*200", 77, 22, 0},   // stops at the last entry
      {"PD*10", 77, 22, 0},
      {"Dn*200 PU", 77, 1, 0},
      {"Dn*200 Up*30", 69, 0, 0},
      {"Up", 0, 0, 0},
      {"PU", 0, 0, 0},
      {"Dn*5 PU", 0, 0, 0},    // a step above entry 0 stops at entry 0
      {"En", 77, 22, 0},       // End: the last entry on the bottom row
      {"Dn*3 En Hm", 0, 0, 0}, // Home: the first entry
      {"En PU", 77, 1, 0},
      {"En Up*25 En", 77, 22, 0},
      {"PD*3 Hm Dn", 0, 1, 0},
      {"Lf", 0, 0, 0},
      {"Rt Rt Rt", 0, 0, 15},
      {"Rt*3 Lf", 0, 0, 10},
      {"Rt*30", 0, 0, 150},
      {"Rt*31", 0, 0, 150},    // Right at 150 leaves 150 while no entry is longer
      {"Dn*3 x Q", 0, 3, 0},   // keys outside the table only redraw
      {"CN*3 CP", 0, 2, 0},    // Ctrl-N and Ctrl-P move as Down and Up
      {"CN*200 CP*30", 69, 0, 0},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent");
    ASSERT_EQ(o.result, PickResult::kChosen);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.state.offset, c.offset);
    ExpectScreen(o.keys.back(), c.top, c.row, c.offset);
    EXPECT_EQ(o.tagline, Entry(c.top + c.row));
    EXPECT_EQ(o.opens, 1);
    EXPECT_EQ(o.closes, 1);
  }
}

TEST_F(PickerTest, EveryKeyRedrawsTheScreenOfItsState) {
  // The walk step by step: each screen shows the state of the key before.
  const Outcome o = Pick(Hundred(), "PD PD Dn PU Up*2 Ent");
  const std::int64_t want[][2] = {{0, 0}, {0, 21}, {20, 22}, {21, 22}, {21, 1}, {21, 0}, {20, 0}};
  ASSERT_EQ(o.keys.size(), std::size(want));
  for (std::size_t i = 0; i < o.keys.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectScreen(o.keys[i], want[i][0], want[i][1], 0);
  }
}

// ---------------------------------------------------------------------------
// The layout at other sizes.

// The frame on a terminal of rows x cols: the four corners and both
// borders of every list row, in the first and the last column; top_row
// false where a prompt or a notice may stand over the top border.
void ExpectFrame(const console::Screen& s, int list_rows, bool top_row = true) {
  const int rows = s.Rows(), cols = s.Cols();
  EXPECT_EQ(s.At(0, 0).ch, U'┌');
  if (top_row) {
    EXPECT_EQ(s.At(0, cols - 1).ch, U'┐');
  }
  EXPECT_EQ(s.At(rows - 1, 0).ch, U'└');
  EXPECT_EQ(s.At(rows - 1, cols - 1).ch, U'┘');
  for (int r = 1; r <= list_rows; ++r) {
    EXPECT_EQ(s.At(r, 0).ch, U'│') << r;
    EXPECT_EQ(s.At(r, cols - 1).ch, U'│') << r;
  }
}

// The box on a terminal of rows x cols: the frame, where the status line
// and the count stand, and the highlighted row.
void ExpectBox(const console::Screen& s, std::int64_t top, std::int64_t row, const std::string& count,
               int preview_rows = 0) {
  const int rows = s.Rows(), cols = s.Cols();
  const int list_rows = rows - 2 - (preview_rows > 0 ? preview_rows + 1 : 0);
  ExpectFrame(s, list_rows);
  for (int r = 1; r <= list_rows; ++r) {
    const std::string text = s.RowText(r);
    EXPECT_EQ(text.rfind("│   " + Entry(top + r - 1) + " ", 0), 0u) << text;
    for (int c = 0; c < cols; ++c) ASSERT_EQ(IsReverse(s.At(r, c).attr), r == row + 1) << r << "," << c;
  }
  // The status line from column 5, cut before the corner.
  const std::string bottom = s.RowText(rows - 1);
  const std::u32string status = U"└──── Line: " + console::DisplayCharacters(std::to_string(top + row)) + U" Offset: 0 ";
  if (static_cast<int>(status.size()) < cols) {
    EXPECT_EQ(bottom.rfind(console::ToUtf8(status), 0), 0u) << bottom;
  } else {
    EXPECT_EQ(bottom, console::ToUtf8(status.substr(0, static_cast<std::size_t>(cols - 1))) + "┘") << bottom;
  }
  if (!count.empty()) {
    // Right-aligned: four dashes and the corner after it.
    EXPECT_NE(bottom.find(count + "────┘"), std::string::npos) << bottom;
  } else {
    EXPECT_EQ(bottom.find("line"), std::string::npos) << bottom;
  }
}

TEST_F(PickerTest, TheBoxTakesTheWholeTerminal) {
  const std::string file = Hundred();
  struct SizeCase {
    int rows, cols;
    const char* keys;
    std::int64_t top, row;
    std::string count;  // on the bottom border; "" where it does not fit
  };
  const SizeCase cases[] = {
      {25, 80, "PD", 0, 21, " 100 lines "},
      {40, 120, "PD", 0, 29, " 100 lines "},  // 31 list rows above the preview
      {40, 120, "PD PD", 28, 30, " 100 lines "},
      {40, 120, "En", 69, 30, " 100 lines "},
      {20, 60, "PD", 0, 16, " 100 lines "},    // 18 list rows, PgDn 16
      {20, 60, "PD PD", 15, 17, " 100 lines "},
      {20, 60, "En", 82, 17, " 100 lines "},
      {8, 30, "PD", 0, 4, ""},                 // 6 list rows, PgDn 4; no room for the count
      {8, 30, "PD PD PD", 7, 5, ""},
      {8, 30, "En Up*8", 91, 0, ""},
      {5, 20, "Dn Dn Dn", 1, 2, ""},           // the smallest: 3 list rows
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " " + c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent", c.rows, c.cols);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.tagline, Entry(c.top + c.row));
    ExpectBox(o.keys.back().screen, c.top, c.row, c.count, c.rows >= 30 ? 6 : 0);
  }
}

TEST_F(PickerTest, AResizeKeepsTheHighlightedEntryOnScreen) {
  const std::string file = Hundred();
  struct ResizeCase {
    const char* keys;
    std::int64_t top, row;
    int rows, cols;  // at the end
  };
  const ResizeCase cases[] = {
      {"Dn*30 @20x60", 13, 17, 20, 60},   // the cursor row would be below the list: it scrolls
      {"Dn*30 @8x30 @25x80", 25, 5, 25, 80},
      {"Dn*10 @40x120", 0, 10, 40, 120},
      {"En @8x30", 94, 5, 8, 30},
      {"En @30x80", 79, 20, 30, 80},
      {"Dn*5 @4x19 Dn Dn Ent @25x80", 5, 0, 25, 80},  // too small: keys wait, Enter too
      // The top line stays while it shows the entry, and moves no further
      // than it must, the end of the list included.
      {"En @40x100", 69, 30, 40, 100},
      {"En @12x40 @25x80", 77, 22, 25, 80},
      {"Dn*50 @12x40 @25x80", 41, 9, 25, 80},
      {"Dn*5 @8x30 @40x120", 0, 5, 40, 120},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent");
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.tagline, Entry(c.top + c.row));
    const console::Screen& s = o.keys.back().screen;
    ASSERT_EQ(s.Rows(), c.rows);
    ASSERT_EQ(s.Cols(), c.cols);
    ExpectBox(s, c.top, c.row, c.cols >= 60 ? " 100 lines " : "", c.rows >= 30 ? 6 : 0);
  }
}

// What a screen highlights: exactly one list row in reverse, showing the
// entry text; the status line names line; with 30 rows or more the preview
// shows the same text. A too small terminal shows none of it.
void ExpectHighlighted(const console::Screen& s, std::int64_t line, const std::string& text) {
  if (LayoutFor(s.Rows(), s.Cols()).too_small) return;
  const int preview = s.Rows() >= 30 ? 7 : 0;
  int reversed = 0;
  for (int r = 1; r < s.Rows() - 1 - preview; ++r) {
    if (!IsReverse(s.At(r, 0).attr)) continue;
    ++reversed;
    EXPECT_EQ(s.RowText(r).rfind("│   " + text + " ", 0), 0u) << s.RowText(r);
  }
  EXPECT_EQ(reversed, 1);
  EXPECT_NE(s.RowText(s.Rows() - 1).find(" Line: " + std::to_string(line) + " "), std::string::npos)
      << s.RowText(s.Rows() - 1);
  if (preview > 0) {
    EXPECT_EQ(s.RowText(s.Rows() - preview).rfind("│   ... " + text + " ", 0), 0u) << s.RowText(s.Rows() - preview);
  }
}

// Any sequence of sizes leaves the same entry highlighted, and shown, at
// every step: growing, shrinking and back, the preview coming at 30 rows and
// going, a terminal too small between; Enter then takes that entry.
TEST_F(PickerTest, TheHighlightStaysOnItsEntryThroughEveryResize) {
  auto text = [](std::int64_t k) { return k % 2 ? "odd " + Entry(k) : Entry(k); };
  const std::string file = Numbered("odd.txt", 300, text);
  struct SizesCase {
    int rows, cols;     // at the start
    std::string keys;   // that put the cursor on the entry of line
    std::string sizes;  // "@RxC" each
    std::int64_t line;  // in the file, as the status line gives it
  };
  const SizesCase cases[] = {
      {25, 80, "En", "@40x100", 299},
      {25, 80, "En", "@12x40 @25x80", 299},
      {25, 80, "En", "@8x30 @60x132 @12x40 @40x100 @25x80", 299},
      {25, 80, "Hm", "@12x40 @40x100 @25x80", 0},
      {25, 80, "Dn*50", "@12x40 @30x80 @29x80 @25x80 @60x100 @25x80", 50},
      {25, 80, "PD*2 Up*5", "@8x30 @40x120 @25x80", 37},
      {25, 80, "En PU", "@5x20 @60x80 @25x80", 278},
      // The preview comes and goes by one row.
      {29, 80, "En", "@30x80 @29x80 @31x80 @29x80", 299},
      {29, 80, "Dn*26", "@30x80 @29x80", 26},
      {30, 80, "Dn*20", "@29x80 @30x80", 20},
      // Too small between: nothing shown, the entry kept.
      {25, 80, "Dn*40", "@4x19 @25x80", 40},
      {25, 80, "En", "@3x10 @12x40", 299},
      // Filtered: the list of matches keeps its entry as well.
      {25, 80, "| 'odd' En", "@12x40 @40x100 @25x80", 299},
      {25, 80, "| 'odd' Dn*30", "@8x30 @30x80 @25x80", 61},
      {25, 80, "| 'entry 2' Dn*5", "@60x100 @12x40", 24},
  };
  for (const SizesCase& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.sizes);
    const Outcome o = Pick(file, c.keys + " " + c.sizes + " Ent", c.rows, c.cols);
    const std::size_t moved = ScriptWithResizes(c.keys).keys.size();
    const std::size_t resizes = ScriptWithResizes(c.sizes).resizes.size();
    // The screen before the first resize, after each, and at Enter.
    ASSERT_EQ(o.keys.size(), moved + resizes + 1);
    for (std::size_t i = moved; i < o.keys.size(); ++i) {
      SCOPED_TRACE(i - moved);
      ExpectHighlighted(o.keys[i].screen, c.line, text(c.line));
    }
    EXPECT_EQ(o.result, PickResult::kChosen);
    EXPECT_EQ(o.tagline, text(c.line));
  }
}

TEST_F(PickerTest, ATooSmallTerminalSaysSoAndEscStillAbandons) {
  const std::string file = Hundred();
  for (const auto& [rows, cols] : {std::pair{4, 80}, std::pair{25, 19}, std::pair{3, 10}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    const Outcome o = Pick(file, "Dn Ent PD Esc", rows, cols);
    EXPECT_EQ(o.result, PickResult::kAbandoned);
    EXPECT_TRUE(o.tagline.empty());
    const console::Screen& s = o.keys.back().screen;
    EXPECT_EQ(s.RowText(0), std::string("Terminal too small").substr(0, static_cast<std::size_t>(cols)));
    for (int r = 1; r < rows; ++r) EXPECT_EQ(s.RowText(r), "") << r;
  }
}

// ---------------------------------------------------------------------------
// Searching.

struct SearchCase {
  std::string keys;
  std::int64_t top, row;
  int beeps;
};

TEST_F(PickerTest, SearchesForwardFromBelowTheCursor) {
  auto text = [](int k) {
    if (k == 10) return std::string("entry 10 holds the Needle");
    if (k == 50) return std::string("entry 50 NEEDLE again");
    if (k == 99) return std::string("entry 99 needle last");
    return Entry(k);
  };
  const std::string file = Numbered("search.txt", 100, text);
  const SearchCase cases[] = {
      {"/ 'needle' Ent", 0, 10, 0},
      {"/ 'needle' Ent ;", 28, 22, 0},          // found below row 22: on the bottom row
      {"Dn*27 Up*20 / 'needle' Ent", 0, 10, 0},  // top line 5, cursor line 7: found above the top
      {"/ 'needle' Ent ; ;", 77, 22, 0},         // the last entry
      {"/ 'needle' Ent / 'holds' Ent", 0, 10, 1},  // the cursor line itself is never searched
      {";", 0, 0, 0},                            // before any search: nothing, no beep
      {"Dn*3 ; ; ;", 0, 3, 0},
      {"/ 'needle' Ent / Ent ;", 0, 10, 0},      // an empty search forgets the text
      {"/ 'needle' Ent / 'holds' Esc ;", 28, 22, 0},  // Esc at the prompt: the old text stays
      {"/ 'needle' Esc ;", 0, 0, 0},             // ... which is none at first
      {"/ 'nee' Bs Bs 'eedle' Ent", 0, 10, 0},   // the prompt's line is edited
      {"/ 'nothing' CU 'Needle' Ent", 0, 10, 0},
      {"Dn*60 / 'entry 10 ' Ent", 38, 22, 1},    // no wrap to the start
      {"/ 'no such text' Ent", 0, 0, 1},
      {"/ e*300 Ent", 0, 0, 1},                  // longer than any entry
      {"Rt*30 / 'entry 10' Ent", 0, 10, 0},      // the offset plays no part
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, c.keys + " Ent");
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.beeps, c.beeps);
    EXPECT_EQ(o.tagline, text(static_cast<int>(c.top + c.row)));
    ExpectScreen(o.keys.back(), c.top, c.row, o.state.offset, false);
  }
}

// The columns of row r where the attribute marks found text.
std::string Marked(const console::Screen& s, int r) {
  std::string marks;
  for (int c = 0; c < s.Cols(); ++c) {
    const auto a = s.At(r, c).attr;
    marks += a == console::kMatch || a == console::kReverseMatch ? '^' : ' ';
  }
  while (!marks.empty() && marks.back() == ' ') marks.pop_back();
  return marks;
}

TEST_F(PickerTest, FoundTextIsHighlightedUntilTheSearchIsEmptied) {
  const std::string file = Write("marks.txt", "no match\nNeedle and needle\nnEEDLEneedle\t[needle]\nlast");
  struct MarkCase {
    const char* keys;
    std::vector<std::string> marks;  // rows 1-4
  };
  const std::string row2 = std::string(4, ' ') + "^^^^^^" + std::string(5, ' ') + "^^^^^^";
  // The tab after column 12 goes on to column 20.
  const std::string row3 = std::string(4, ' ') + "^^^^^^^^^^^^" + std::string(9, ' ') + "^^^^^^";
  const MarkCase cases[] = {
      {"/ 'needle' Ent", {"", row2, row3, ""}},
      {"/ 'needle' Ent ;", {"", row2, row3, ""}},
      {"/ 'needle' Ent / Ent", {"", "", "", ""}},  // the search text emptied
      {"/ 'zzz' Ent", {"", "", "", ""}},
      {"/ 'needle' Ent Rt", {"", "    ^     ^^^^^^", "    ^^^^^^^         ^^^^^^", ""}},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent");
    const console::Screen& s = o.keys.back().screen;
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(Marked(s, r), c.marks[static_cast<std::size_t>(r - 1)]) << r;
  }
  // The highlighted row keeps the reverse attribute around the marks.
  const Outcome o = Pick(file, "/ 'needle' Ent Ent");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.At(2, 4).attr, console::kReverseMatch);
  EXPECT_EQ(s.At(2, 10).attr, console::kReverse);
  EXPECT_EQ(s.At(3, 4).attr, console::kMatch);
  EXPECT_EQ(s.At(3, 16).attr, console::kNormal);
}

TEST_F(PickerTest, TheViewShiftsSidewaysToShowWhatWasFound) {
  const std::string far = std::string(100, '.') + "needle";                // columns 100-105
  const std::string farther = std::string(300, '.') + "Needle and more";  // past the default limit
  const std::string wide = "wide " + std::string(100, 'x');               // 100 x from column 5
  const std::string tabbed = "\t\t\t\t\t\t\t\t\t\ttabbed needle";     // from column 83
  const std::string file = Write("far.txt", "needle at the start\n" + far + "\n" + farther + "\n" + wide + "\n" +
                                                tabbed + "\nlast");
  struct ShiftCase {
    std::string keys;
    int cols;
    std::int64_t line, offset;
    int marked;  // found characters marked on the highlighted row
  };
  const ShiftCase cases[] = {
      {"/ 'needle' Ent", 80, 1, 35, 6},          // its end in view, in steps of 5
      {"/ 'needle' Ent", 120, 1, 0, 6},          // already in view: no shift
      {"/ 'needle' Ent ;", 80, 2, 235, 6},
      {"/ 'needle' Ent ; ;", 80, 4, 15, 6},      // tabs count as their columns
      {"Rt*10 / 'needle' Ent", 80, 1, 50, 6},    // in view at offset 50
      {"Rt*30 / 'needle' Ent", 80, 1, 35, 6},    // back to the left
      {"Rt*30 / 'wide' Ent", 80, 3, 0, 4},
      {"/ '" + std::string(90, 'x') + "' Ent", 80, 3, 5, 75},  // wider than the view: its start
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.keys + " at " + std::to_string(c.cols));
    const Outcome o = Pick(file, c.keys + " Ent", 25, c.cols);
    EXPECT_EQ(o.state.CursorLine(), c.line);
    EXPECT_EQ(o.state.offset, c.offset);
    const console::Screen& s = o.keys.back().screen;
    const std::string marks = Marked(s, static_cast<int>(o.state.cursor_row) + 1);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), '^'), c.marked) << marks;
  }
}

// A prompt is open over the top border with the cursor after it; a resize
// meanwhile draws the whole box at the new size with the prompt as it was,
// and the prompt goes on.
TEST_F(PickerTest, PromptsStandOverTheTopBorderThroughAResize) {
  const std::string filename = " filename[" + dir_.string() + "]:";
  struct PromptCase {
    std::string keys;    // up to the screen looked at
    std::string top;     // row 0 then
    std::string finish;  // the keys after it
    std::string tagline;
  };
  const PromptCase cases[] = {
      {"/", " search for:", "'entry 5' Ent Ent", "entry 5"},
      {"/ 'entry 5'", " search for:entry 5", "Ent Ent", "entry 5"},
      {"/ 'entry 5' @20x60", " search for:entry 5", "Ent Ent", "entry 5"},
      {"/ 'entry 5' @8x30 @40x120", " search for:entry 5", "0 Ent Ent", "entry 50"},
      {"Tab", filename, "Esc Ent", "entry 0"},
      {"Tab 'hun' @20x60", filename + "hun", "Tab Ent PD Ent", "entry 16"},
      {"Ins 'new one' @30x80", " add tagline:new one", "Esc Ent", "entry 0"},
      {"Dn Del @20x60", " delete this tagline? (y/n)", "n Ent", "entry 1"},
      {"Dn Del @8x30", " delete this tagline? (y/n)", "y Ent", "entry 2"},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(Hundred(), c.keys + " " + c.finish);
    const Keys shown = ScriptWithResizes(c.keys);
    ASSERT_GT(o.keys.size(), shown.keys.size() + shown.resizes.size());
    const MemoryConsole::Snapshot& snap = o.keys[shown.keys.size() + shown.resizes.size()];
    const console::Screen& s = snap.screen;
    if (!shown.resizes.empty()) {
      EXPECT_EQ(s.Rows(), shown.resizes.back().rows);
      EXPECT_EQ(s.Cols(), shown.resizes.back().cols);
    }
    const int cols = s.Cols();
    // The end of a prompt longer than the row stays in view.
    const std::string top = c.top.substr(c.top.size() > static_cast<std::size_t>(cols - 4)
                                             ? c.top.size() - static_cast<std::size_t>(cols - 4)
                                             : 0);
    EXPECT_EQ(s.RowText(0), "┌──" + top);
    EXPECT_TRUE(snap.cursor_visible);
    EXPECT_EQ(snap.cursor_row, 0);
    EXPECT_EQ(snap.cursor_col, 3 + static_cast<int>(top.size()));
    ExpectFrame(s, s.Rows() - 2 - (s.Rows() >= 30 ? 7 : 0), false);
    EXPECT_EQ(o.tagline, c.tagline);
    EXPECT_FALSE(o.keys.back().cursor_visible);
  }
}

// ---------------------------------------------------------------------------
// Filtering.

TEST_F(PickerTest, TheFilterListsOnlyTheEntriesThatHoldItsText) {
  auto text = [](int k) {
    if (k % 10 == 3) return "entry " + std::to_string(k) + " Apple";
    if (k == 57) return std::string("entry 57 apPLE pie");
    return Entry(k);
  };
  const std::string file = Numbered("fruit.txt", 100, text);
  struct FilterCase {
    const char* keys;
    std::int64_t taken;     // the line Enter takes; -1: Esc abandoned
    std::string count;      // on the bottom border at the last key
    std::string top;        // row 0 at the last key
    std::int64_t top_line;  // of the whole list at the end
  };
  const std::string apple = "┌── filter:apple";
  const FilterCase cases[] = {
      {"| a p p l e", 3, " 11 of 100 ", apple, 0},
      {"| a p p l e Dn Dn", 23, " 11 of 100 ", apple, 0},
      {"| a p p l e En", 93, " 11 of 100 ", apple, 0},
      {"| a p p l e En Hm", 3, " 11 of 100 ", apple, 0},
      {"| a p p l e PD", 93, " 11 of 100 ", apple, 0},      // past the end of the matches
      {"| a p p l e Dn*5", 53, " 11 of 100 ", apple, 0},
      {"| a p p l e Dn*6", 57, " 11 of 100 ", apple, 0},    // either case
      {"| a p p l e CN CN CP", 13, " 11 of 100 ", apple, 0},  // Ctrl-N and Ctrl-P move too
      {"| P I E", 57, " 1 of 100 ", "┌── filter:PIE", 0},
      {"| a p p l x", -2, " 0 of 100 ", "┌── filter:applx", 0},  // nothing: Enter beeps
      {"| a p p l x Bs e", 3, " 11 of 100 ", apple, 0},
      {"| x y z CU a p p l e", 3, " 11 of 100 ", apple, 0},
      {"| a p p l e Sp p i CW", 57, " 1 of 100 ", "┌── filter:apple", 0},  // "apple " is left
      {"| a p p l e Sp p i e CW CW", 0, " 100 of 100 ", "┌── filter:", 0},
      {"|", 0, " 100 of 100 ", "┌── filter:", 0},             // empty: every entry
      {"Dn*40 |", 40, " 100 of 100 ", "┌── filter:", 18},       // ... where the list was
      {"Dn*40 | 5 7", 57, " 1 of 100 ", "┌── filter:57", 18},
      // Esc: back to the whole list on the entry highlighted.
      {"| a p p l e Dn*7 Esc", 63, " 100 lines ", "┌────", 41},
      {"| a p p l x Esc", 0, " 100 lines ", "┌────", 0},
      {"Dn*4 | a p p l x Esc", 4, " 100 lines ", "┌────", 0},
      {"| a p p l e Esc Esc", -1, " 100 lines ", "┌────", 0},  // the second Esc abandons
      // "/", ";", Tab and "|" are text while filtering.
      {"| / ; |", -2, " 0 of 100 ", "┌── filter:/;|", 0},
      {"| U+E9", -2, " 0 of 100 ", "┌── filter:é", 0},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent");
    if (c.taken == -1) {
      EXPECT_EQ(o.result, PickResult::kAbandoned);
    } else if (c.taken == -2) {
      EXPECT_EQ(o.beeps, 1);  // Enter on an empty list, then Esc twice (the script's end)
      EXPECT_EQ(o.result, PickResult::kAbandoned);
    } else {
      ASSERT_EQ(o.result, PickResult::kChosen);
      EXPECT_EQ(o.tagline, text(static_cast<int>(c.taken)));
    }
    // The screen at the last key of the script.
    // (After an Enter that beeped, the screen that Esc was read at.)
    const auto& snap = o.keys[c.taken == -2 ? o.keys.size() - 2 : o.keys.size() - 1];
    const console::Screen& s = snap.screen;
    EXPECT_NE(s.RowText(24).find(c.count), std::string::npos) << s.RowText(24);
    EXPECT_EQ(s.RowText(0).rfind(c.top, 0), 0u) << s.RowText(0);
    if (c.top.find("filter") != std::string::npos) {
      EXPECT_TRUE(snap.cursor_visible);
      EXPECT_EQ(snap.cursor_row, 0);
    }
    if (c.taken >= 0) {
      EXPECT_EQ(o.state.top_line, c.top_line);
    }
  }
}

// Letters beyond ASCII fold in the search, the filter and the marks: in a
// UTF-8 line, and in an 8-bit one (code page 437: 0x82 is é, 0x90 É).
TEST_F(PickerTest, FoldedMatchesAreFoundAndMarked) {
  const std::string file = Write("fold.txt", "plain\nUn \xc3\xa9t\xc3\xa9 chaud\n\x90T\x90 et \x82t\x82\n");
  const std::string row2 = std::string(7, ' ') + "^^^";
  const std::string row3 = std::string(4, ' ') + "^^^" + std::string(4, ' ') + "^^^";
  const Outcome searched = Pick(file, "/ U+C9 T U+C9 Ent Ent");
  EXPECT_EQ(searched.tagline, "Un \xc3\xa9t\xc3\xa9 chaud");
  EXPECT_EQ(Marked(searched.keys.back().screen, 2), row2);
  EXPECT_EQ(Marked(searched.keys.back().screen, 3), row3);
  const Outcome filtered = Pick(file, "| U+E9 t U+C9 Dn Ent");
  EXPECT_EQ(filtered.tagline, "\x90T\x90 et \x82t\x82");
  EXPECT_EQ(Marked(filtered.keys.back().screen, 1), row2);
  EXPECT_EQ(Marked(filtered.keys.back().screen, 2), row3);
}

TEST_F(PickerTest, TheFilteredListShowsMatchesHighlightedAndTheRealLine) {
  const std::string file = Numbered("fruit.txt", 100, [](int k) {
    return k % 10 == 3 ? "entry " + std::to_string(k) + " Apple" : Entry(k);
  });
  const Outcome o = Pick(file, "| a p p Dn Dn Ent");
  const console::Screen& s = o.keys.back().screen;
  for (int r = 1; r <= 10; ++r) {
    const std::int64_t k = (r - 1) * 10 + 3;
    EXPECT_EQ(s.RowText(r), "│   entry " + std::to_string(k) + " Apple" +
                                std::string(static_cast<std::size_t>(75 - 12 - std::to_string(k).size()), ' ') + "│");
    EXPECT_EQ(Marked(s, r), std::string(static_cast<std::size_t>(4 + 7 + std::to_string(k).size()), ' ') + "^^^");
  }
  EXPECT_EQ(s.RowText(11), "│" + std::string(78, ' ') + "│");
  // The status line names the line of the file.
  EXPECT_EQ(s.RowText(24).rfind("└──── Line: 23 Offset: 0 ", 0), 0u) << s.RowText(24);
  EXPECT_EQ(o.tagline, "entry 23 Apple");
}

TEST_F(PickerTest, AResizeWhileFilteringKeepsTheFilter) {
  const std::string file = Numbered("many.txt", 300, [](int k) { return k % 2 ? "odd " + Entry(k) : Entry(k); });
  const Outcome o = Pick(file, "| o d d @20x60 PD @8x30 Dn @40x120 Ent");
  // 150 matches; PgDn 16 rows at 18 list rows, Down at 6.
  EXPECT_EQ(o.tagline, "odd entry 35");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.Rows(), 40);
  EXPECT_EQ(s.RowText(0).rfind("┌── filter:odd", 0), 0u) << s.RowText(0);
  EXPECT_NE(s.RowText(39).find(" 150 of 300 ────┘"), std::string::npos) << s.RowText(39);
}

// ---------------------------------------------------------------------------
// The preview.

TEST_F(PickerTest, ThePreviewShowsTheTaglineAsTheMessageWillHaveIt) {
  const std::string longer =
      "The_only_secure_computer is one that is switched off, cast in a block of concrete and sealed in a lead-lined "
      "room with armed guards";
  const std::string file = Write("preview.txt", "short one\n" + longer + "\nlast");
  const std::string wrapped = driver::WrapTagline(longer);  // "\n... a\n... b\n"
  std::vector<std::string> want;
  for (std::size_t at = 1; at < wrapped.size();) {
    const std::size_t nl = wrapped.find('\n', at);
    want.push_back(wrapped.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(want.size(), 2u);
  for (const auto& [rows, cols] : {std::pair{30, 80}, std::pair{40, 120}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    const Outcome o = Pick(file, "Dn Ent", rows, cols);
    EXPECT_EQ(o.tagline, longer);
    const console::Screen& s = o.keys.back().screen;
    const int list_rows = rows - 9;
    const int visible = cols - 5;
    EXPECT_EQ(s.RowText(list_rows + 1), "├" + Dashes(cols - 2) + "┤");
    for (int r = 0; r < 6; ++r) {
      std::string line = r < 2 ? want[static_cast<std::size_t>(r)] : "";
      line = line.substr(0, static_cast<std::size_t>(visible));
      EXPECT_EQ(s.RowText(list_rows + 2 + r),
                "│   " + line + std::string(static_cast<std::size_t>(visible) - line.size(), ' ') + "│")
          << r;
    }
    // The first screen previews the first entry.
    EXPECT_EQ(o.keys.front().screen.RowText(list_rows + 2).rfind("│   ... short one ", 0), 0u);
  }
  // Below 30 rows: no preview, the list takes every row.
  const Outcome o = Pick(file, "Ent", 29, 80);
  EXPECT_EQ(o.keys.back().screen.RowText(27), "│" + std::string(78, ' ') + "│");
  EXPECT_EQ(o.keys.back().screen.RowText(28).rfind("└──── Line: 0", 0), 0u);
}

// ---------------------------------------------------------------------------
// Switching files.

TEST_F(PickerTest, TabSwitchesToAFileThatCanBeRead) {
  const std::string file = Hundred();
  const std::string other = Numbered("other.txt", 30, [](int k) { return "other " + std::to_string(k); });
  const std::string missing = (dir_ / "missing.txt").string();
  // A long name, far past 79 characters, is taken in full.
  const std::string long_name = Write(std::string(150, 'n') + ".txt", "long one\nlong two");

  struct TabCase {
    std::string keys;
    std::string file;     // the tagline file afterwards
    std::int64_t top, row, offset;
    int beeps;
    std::string tagline;
    std::string refused = {};  // the name whose reason the top border shows at the end
  };
  const TabCase cases[] = {
      {"Dn*30 Rt*2 Tab '" + other + "' Ent", other, 0, 0, 10, 0, "other 0"},
      {"Dn*30 Tab Ent", file, 8, 22, 0, 1, "entry 30", ""},  // an empty name: a beep
      {"Dn*30 Tab '" + missing + "' Ent", file, 8, 22, 0, 1, "entry 30", missing},  // cannot be opened
      {"Tab '" + long_name + "' Ent Dn*40", long_name, 0, 1, 0, 0, "long two"},
      {"Tab '" + missing + "' Ent Tab '" + other + "' Ent", other, 0, 0, 0, 1, "other 0"},
      {"Dn Tab 'other.txt' Esc", file, 0, 1, 0, 0, "entry 1"},  // Esc: nothing changes
      {"Tab 'other.txt' Ent", "other.txt", 0, 0, 0, 0, "other 0"},  // relative to the directory shown
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, c.keys + " Ent");
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.state.offset, c.offset);
    EXPECT_EQ(o.beeps, c.beeps);
    EXPECT_EQ(o.tagline, c.tagline);
    // The name over the top border is the file listed, or after a beep why
    // the name typed could not be opened.
    const std::string top = o.keys.back().screen.RowText(0);
    if (c.beeps == 0 || c.keys.find("Tab", c.keys.find("Tab") + 1) != std::string::npos) {
      EXPECT_EQ(top.substr(0, 19), "┌────" + c.file.substr(0, 4));
    } else {
      EXPECT_EQ(top.rfind("┌── " + c.refused + ": ", 0), 0u) << top;
    }
  }
}

// Tab at the file prompt completes the name typed as a shell does: the
// whole name where one matches (a directory with a slash), what all the
// matches begin with where several do, with a beep, and a beep alone where
// none does.
TEST_F(PickerTest, TabAtTheFilePromptCompletesTheName) {
  const std::string file = Write("tags.txt", "first\n");
  Write("apple.txt", "apple\n");
  Write("apricot.txt", "apricot\n");
  Write("banana.txt", "banana\n");
  Write(".hidden.txt", "hidden\n");
  fs::create_directory(dir_ / "sub");
  Write("sub/inner.txt", "inner\n");
  fs::create_symlink(dir_ / "sub", dir_ / "link");
  struct CompletionCase {
    std::string typed;
    std::string shown;  // after Tab
    int beeps;
  };
  const CompletionCase cases[] = {
      {"b", "banana.txt", 0},
      {"ap", "ap", 1},              // apple.txt, apricot.txt
      {"a", "ap", 1},
      {"apr", "apricot.txt", 0},
      {"s", "sub/", 0},             // a directory gets its slash
      {"l", "link/", 0},            // ... also through a symbolic link
      {"sub/", "sub/inner.txt", 0},
      {"sub/i", "sub/inner.txt", 0},
      {"z", "z", 1},                // nothing matches
      {"nosuchdir/x", "nosuchdir/x", 1},
      {".h", ".hidden.txt", 0},
      {"..", "../", 0},
      {dir_.string() + "/ban", dir_.string() + "/banana.txt", 0},
      {"banana.txt", "banana.txt", 0},
  };
  const std::string prompt = "┌── filename[" + dir_.string() + "]:";
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const Outcome o = Pick(file, "Tab '" + c.typed + "' Tab Esc Ent");
    EXPECT_EQ(o.beeps, c.beeps);
    const std::size_t at_tab = 1 + c.typed.size() + 1;  // the screen after Tab
    ASSERT_GT(o.keys.size(), at_tab);
    EXPECT_EQ(o.keys[at_tab].screen.RowText(0), prompt + c.shown);
  }
  // Tab twice goes on from the completion; Enter then lists the file.
  const Outcome o = Pick(file, "Tab 'su' Tab 'in' Tab Ent Ent");
  EXPECT_EQ(o.beeps, 0);
  EXPECT_EQ(o.file, "sub/inner.txt");
  EXPECT_EQ(o.tagline, "inner");
}

// HOME for the scope of a test, put back afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A name typed "~/..." at the file prompt is under HOME, as in ZARPO.INI,
// for the switch and for Tab's completion, which keeps the "~/" typed.
// Only a leading "~/" counts, and with HOME empty the name is as written.
TEST_F(PickerTest, TheFilePromptPutsATildeNameUnderHome) {
  const std::string file = Hundred();
  fs::create_directories(dir_ / "home" / "sub");
  const std::string mine = Write("home/mine.txt", "mine 0\nmine 1");
  Write("home/sub/inner.txt", "inner\n");
  fs::create_directories(dir_ / "~");
  Write("~/mine.txt", "not under home\n");
  struct HomeCase {
    std::string home;
    std::string keys;
    std::string file;     // listed at the end
    std::string tagline;  // Enter's
    int beeps;
    std::string shown = {};  // on the prompt after the typed name's Tab
  };
  const std::string home = (dir_ / "home").string();
  const HomeCase table[] = {
      {home, "Tab '~/mine.txt' Ent Dn", mine, "mine 1", 0},
      {home, "Tab '~/mi' Tab Ent", mine, "mine 0", 0, "~/mine.txt"},
      {home, "Tab '~/s' Tab 'i' Tab Ent", home + "/sub/inner.txt", "inner", 0, "~/sub/"},
      {home, "Tab '~/nosuch.txt' Ent", file, "entry 0", 1},
      {home, "Tab '~mine.txt' Ent", file, "entry 0", 1},          // no slash: as written
      {home, "Tab 'x~/mine.txt' Ent", file, "entry 0", 1},
      {"", "Tab '~/mine.txt' Ent", "~/mine.txt", "not under home", 0},  // HOME empty
  };
  for (const HomeCase& c : table) {
    SCOPED_TRACE(c.home + ": " + c.keys);
    const ScopedHome scoped(c.home);
    const Outcome o = Pick(file, c.keys + " Ent");
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.tagline, c.tagline);
    EXPECT_EQ(o.beeps, c.beeps);
    if (!c.shown.empty()) {
      const std::size_t typed = c.keys.find('\'', c.keys.find('\'') + 1) - c.keys.find('\'') - 1;
      const std::size_t at_tab = 1 + typed + 1;  // the screen after the first Tab at the prompt
      ASSERT_GT(o.keys.size(), at_tab);
      EXPECT_EQ(o.keys[at_tab].screen.RowText(0), "┌── filename[" + dir_.string() + "]:" + c.shown);
    }
  }
  // What cannot be opened is named as it was looked for.
  const ScopedHome scoped(home);
  const Outcome o = Pick(file, "Tab '~/nosuch.txt' Ent Ent");
  EXPECT_EQ(o.keys.back().screen.RowText(0).rfind("┌── " + home + "/nosuch.txt: no entity", 0), 0u)
      << o.keys.back().screen.RowText(0);
}

TEST_F(PickerTest, ANameThatCannotBeOpenedShowsWhyUntilTheNextKey) {
  const std::string file = Hundred();
  const std::string sub = (dir_ / "sub").string();
  const Outcome o = Pick(file, "Tab 'nosuch.txt' Ent Dn Tab '" + sub + "' Ent Dn Ent");
  EXPECT_EQ(o.beeps, 2);
  const std::size_t first = 1 + 10 + 1;              // the screen after the first Enter
  const std::size_t second = first + 1 + 1 + sub.size() + 1;  // after the second
  ASSERT_EQ(o.keys.size(), second + 2);
  const console::Screen& refused = o.keys[first].screen;
  EXPECT_EQ(refused.RowText(0).rfind("┌── nosuch.txt: no entity ───", 0), 0u) << refused.RowText(0);
  EXPECT_EQ(refused.At(0, 79).ch, U'┐');
  EXPECT_FALSE(o.keys[first].cursor_visible);
  EXPECT_EQ(o.keys[first + 1].screen.RowText(0).rfind("┌────" + file, 0), 0u);  // gone at the next key
  EXPECT_EQ(o.keys[second].screen.RowText(0).rfind("┌── " + sub + ": no entity ─", 0), 0u);
  EXPECT_EQ(o.tagline, "entry 2");
}

// Only a regular file can be switched to: an endless device or a FIFO is
// refused before a byte of it is read (the picker would never get its keys
// back), with the reason over the list, which stays.
TEST_F(PickerTest, TabRefusesWhatIsNotARegularFile) {
  const std::string file = Hundred();
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/zero"), fifo, dir_.string()}) {
    SCOPED_TRACE(name);
    const Outcome o = Pick(file, "Dn Tab '" + name + "' Ent Ent");
    EXPECT_EQ(o.beeps, 1);
    EXPECT_EQ(o.file, file);
    const std::size_t refused = 1 + 1 + name.size() + 1;  // the screen after the name's Enter
    ASSERT_GT(o.keys.size(), refused);
    EXPECT_EQ(o.keys[refused].screen.RowText(0).rfind("┌── " + name + ": not a regular file ─", 0), 0u)
        << o.keys[refused].screen.RowText(0);
    EXPECT_EQ(o.tagline, "entry 1");
  }
}

TEST_F(PickerTest, SearchAgainAfterTabLooksInTheNewList) {
  const std::string file = Numbered("a.txt", 40, [](int k) { return k == 30 ? std::string("apple") : std::string("a").append(std::to_string(k)); });
  const std::string other = Numbered("b.txt", 40, [](int k) { return k == 5 || k == 35 ? "Apple pie" : "b"; });
  const Outcome o = Pick(file, "/ 'apple' Ent Tab '" + other + "' Ent ; ; Ent");
  EXPECT_EQ(o.file, other);
  EXPECT_EQ(o.state.top_line, 13);
  EXPECT_EQ(o.state.cursor_row, 22);
  EXPECT_EQ(o.tagline, "Apple pie");
}

// ---------------------------------------------------------------------------
// Short and empty lists.

TEST_F(PickerTest, TheCursorStopsOnTheLastEntryOfAShortList) {
  const std::string file = Numbered("five.txt", 5, [](int k) { return Entry(k); });
  for (const char* keys : {"Dn*30", "PD", "En", "PD Dn Up Dn"}) {
    SCOPED_TRACE(keys);
    const Outcome o = Pick(file, std::string(keys) + " Ent");
    EXPECT_EQ(o.state.top_line, 0);
    EXPECT_EQ(o.state.cursor_row, 4);
    EXPECT_EQ(o.tagline, "entry 4");
    const console::Screen& s = o.keys.back().screen;
    EXPECT_EQ(s.RowText(5), "│   entry 4" + std::string(68, ' ') + "│");
    EXPECT_EQ(s.At(5, 0).attr, console::kReverse);
    for (int r = 6; r <= 23; ++r) EXPECT_EQ(s.RowText(r), "│" + std::string(78, ' ') + "│") << r;
    EXPECT_EQ(s.RowText(24).find(" Line: 4 Offset: 0 "), std::string("└────").size());
  }
}

// A file of records: one row a record with text, its lines joined, and
// the line number and the count in records; the search and the filter
// look at the joined text, the "%" lines are nothing to find.
TEST_F(PickerTest, AFileOfRecordsShowsOneRowARecord) {
  const std::string fortunes = testing::ReadFile(ZARPO_TEST_DATA "/fortunes_changes.txt");
  const std::string file = Write("fortunes.txt", fortunes);
  Write("lines.txt", "a line\nanother line\n");
  const std::string records[] = {"First record, one line", "A record of three lines, the last indented",
                                 "Trailing record without a percent line"};
  struct RecordCase {
    std::string file;
    const char* keys;
    std::int64_t line;  // highlighted at the end, and taken
    int beeps;
    const char* count;
  };
  const RecordCase cases[] = {
      {file, "", 0, 0, " 3 lines "},
      {file, "Dn", 1, 0, " 3 lines "},
      {file, "Dn*9", 2, 0, " 3 lines "},  // the last record is the last row
      {file, "En Up", 1, 0, " 3 lines "},
      {file, "/ 'OF THREE lines' Ent", 1, 0, " 3 lines "},  // across the record's lines
      {file, "/ 'record without' Ent", 2, 0, " 3 lines "},
      {file, "/ '%' Ent", 0, 1, " 3 lines "},
      {file, "/ 'record' Ent ; ;", 2, 1, " 3 lines "},
      {file, "| 'lines, the' Up", 1, 0, " 1 of 3 "},
      {file, "| 'e' Dn Dn", 2, 0, " 3 of 3 "},
      {file, "| 'indented' Esc", 1, 0, " 3 lines "},
      {Write("other.txt", "x\n"), "Tab 'fortunes.txt' Ent Dn", 1, 0, " 3 lines "},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(c.file, std::string(c.keys) + " Ent");
    ASSERT_EQ(o.result, PickResult::kChosen);
    EXPECT_EQ(o.tagline, records[c.line]);
    EXPECT_EQ(o.beeps, c.beeps);
    const console::Screen& s = o.keys.back().screen;
    EXPECT_EQ(s.RowText(24).find(" Line: " + std::to_string(c.line) + " Offset: 0 "), std::string("└────").size())
        << s.RowText(24);
    EXPECT_NE(s.RowText(24).find(c.count), std::string::npos) << s.RowText(24);
    if (std::string_view(c.keys).find('|') == std::string_view::npos) {
      for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(s.RowText(r + 1), "│   " + records[r] + std::string(75 - records[r].size(), ' ') + "│") << r;
      }
      for (int r = 4; r <= 23; ++r) EXPECT_EQ(s.RowText(r), "│" + std::string(78, ' ') + "│") << r;
      EXPECT_EQ(IsReverse(s.At(static_cast<int>(c.line) + 1, 4).attr), true);
    }
  }
}

TEST_F(PickerTest, AnEmptyFileBeepsAtEverySearchAndTakesNothing) {
  const std::string file = Write("empty.txt", "");
  const Outcome o = Pick(file, "/ 'x' Ent ; Dn*3 En Ent");
  EXPECT_EQ(o.beeps, 2);
  EXPECT_EQ(o.state.top_line, 0);
  EXPECT_EQ(o.state.cursor_row, 0);
  EXPECT_EQ(o.tagline, "");
  const console::Screen& s = o.keys.back().screen;
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(s.RowText(r), "│" + std::string(78, ' ') + "│") << r;
}

// ---------------------------------------------------------------------------
// What a row shows.

TEST_F(PickerTest, RowsShowSeventyFiveCharactersFromTheOffset) {
  std::string long160, long150;
  for (int i = 0; i < 160; ++i) long160 += static_cast<char>('A' + i % 26);
  long150 = long160.substr(0, 150);
  const std::string file = Write("wide.txt", long160 + "\n" + long150 + "\n" + "short\n");
  {
    const Outcome o = Pick(file, "Ent");
    const console::Screen& s = o.keys.back().screen;
    EXPECT_EQ(s.RowText(1), "│   " + long160.substr(0, 75) + "│");
    EXPECT_EQ(s.RowText(3), "│   short" + std::string(70, ' ') + "│");
  }
  {
    const Outcome o = Pick(file, "Rt*30 Ent");
    const console::Screen& s = o.keys.back().screen;
    // 160 characters: 150-159 in columns 4-13; exactly 150: a blank row.
    EXPECT_EQ(s.RowText(1), "│   " + long160.substr(150) + std::string(65, ' ') + "│");
    EXPECT_EQ(s.RowText(2), "│" + std::string(78, ' ') + "│");
    EXPECT_EQ(s.At(1, 4).ch, U'A' + 150 % 26);
  }
}

TEST_F(PickerTest, RightShiftsFarEnoughForTheLongestEntry) {
  std::string long240;
  for (int i = 0; i < 240; ++i) long240 += static_cast<char>('a' + i % 26);
  const std::string file = Write("long.txt", "short\n" + long240 + "\n\tx");
  struct Case {
    int cols;
    const char* keys;
    std::int64_t offset;
  };
  const Case cases[] = {
      {80, "Rt*100", 165},  // 240 - 75, up to a multiple of 5
      {120, "Rt*100", 150}, // 240 - 115 is less than 150
      {80, "Rt*100 Lf", 160},
      {80, "Rt*100 @25x120", 150},  // a wider terminal needs less
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Dn Ent", 25, c.cols);
    EXPECT_EQ(o.state.offset, c.offset);
    // Shown so as soon as the keys are done, a resize included, not only
    // once Down has been pressed.
    ASSERT_GE(o.keys.size(), 2u);
    for (const auto* snap : {&o.keys[o.keys.size() - 2], &o.keys.back()}) {
      const std::string status = snap->screen.RowText(snap->screen.Rows() - 1);
      EXPECT_NE(status.find(" Offset: " + std::to_string(c.offset) + " "), std::string::npos) << status;
    }
    const console::Screen& s = o.keys.back().screen;
    const int visible = s.Cols() - 5;
    if (c.offset + visible >= 240) {
      // The last character shows.
      EXPECT_EQ(s.At(2, 4 + 240 - 1 - static_cast<int>(c.offset)).ch, static_cast<char32_t>(long240.back()));
    }
  }
}

TEST_F(PickerTest, DrawsTheBoxTheNameAndTheStatusLine) {
  const std::string file = Hundred();
  const Outcome o = Pick(file, "Dn*2 Rt Ent");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.RowText(0, false).substr(0, std::string("┌────").size()), "┌────");
  EXPECT_EQ(s.At(0, 0).ch, U'┌');
  EXPECT_EQ(s.At(0, 4).ch, U'─');
  EXPECT_EQ(s.At(0, 5).ch, static_cast<char32_t>(file[0]));
  EXPECT_EQ(s.At(24, 0).ch, U'└');
  EXPECT_EQ(s.At(0, 79).ch, U'┐');
  EXPECT_EQ(s.At(24, 79).ch, U'┘');
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(s.At(r, 0).ch, U'│');
    EXPECT_EQ(s.At(r, 79).ch, U'│');
  }
  // The status line, and the count right-aligned.
  EXPECT_EQ(s.RowText(24), "└──── Line: 2 Offset: 5 " + Dashes(79 - 24 - 15) + " 100 lines " + Dashes(4) + "┘");
  EXPECT_EQ(s.RowText(3), "│    2" + std::string(73, ' ') + "│");
  EXPECT_EQ(s.At(3, 0).attr, console::kReverse);
  EXPECT_EQ(s.At(3, 79).attr, console::kReverse);
  EXPECT_EQ(s.At(4, 79).attr, console::kNormal);
}

TEST_F(PickerTest, ALongFileNameIsCutBeforeTheCorner) {
  const std::string file = Write(std::string(120, 'f'), "one\ntwo\n");
  for (const auto& [rows, cols] : {std::pair{25, 80}, std::pair{12, 40}, std::pair{8, 30}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    const Outcome o = Pick(file, "Ent", rows, cols);
    const console::Screen& s = o.keys.back().screen;
    const auto width = static_cast<std::size_t>(cols);
    EXPECT_EQ(s.RowText(0), "┌────" + file.substr(0, width - 6) + "┐");
    EXPECT_EQ(s.RowText(1), "│   one" + std::string(width - 8, ' ') + "│");
  }
}

// A terminal made smaller keeps, in the cells it still has, what it showed
// before; the box drawn at the new size covers every one of them.
TEST_F(PickerTest, AShrunkTerminalShowsNothingOfTheLargerBox) {
  const std::string file = Numbered("wide.txt", 100, [](int k) { return Entry(k) + " " + std::string(200, 'w'); });
  struct ShrinkCase {
    int rows, cols;  // before
    const char* keys;
  };
  const ShrinkCase cases[] = {
      {43, 132, "Dn @12x40"},
      {25, 80, "Dn @20x60"},
      {25, 80, "/ 'entry 5' @20x60"},  // with a prompt open
      {30, 100, "Dn Dn @8x30"},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Esc Esc");
    const console::Screen& s = o.keys.back().screen;
    const int rows = s.Rows(), cols = s.Cols();
    const int list_rows = rows - 2 - (rows >= 30 ? 7 : 0);
    ExpectFrame(s, list_rows, std::string(c.keys).find('/') == std::string::npos);
    for (int r = 1; r <= list_rows; ++r) {
      const std::string text = s.RowText(r, false);
      EXPECT_EQ(text.rfind("│   " + Entry(o.state.top_line + r - 1).substr(0, static_cast<std::size_t>(cols - 5)), 0),
                0u)
          << text;
    }
    EXPECT_NE(s.RowText(rows - 1).find("────┘"), std::string::npos);
  }
}

TEST_F(PickerTest, ANulByteEndsTheEntryShownAndSearched) {
  const std::string file = Write("nul.txt", std::string("first\nab\0hidden\nlast hidden\n", 28));
  const Outcome o = Pick(file, "/ 'hidden' Ent Ent");
  EXPECT_EQ(o.keys.back().screen.RowText(2), "│   ab" + std::string(73, ' ') + "│");
  EXPECT_EQ(o.state.CursorLine(), 2);  // the text after the NUL is not searched
}

TEST_F(PickerTest, ControlBytesAndUtf8ShowAsCharacters) {
  const std::string file = Write("bytes.txt", "a\x01\x1b[2Jb\x7f\nCaf\xc3\xa9 \xe4\xb8\xad\n\xe9t\xe9\n");
  const Outcome o = Pick(file, "Ent");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.RowText(1), "│   a☺←[2Jb⌂" + std::string(67, ' ') + "│");
  // A wide character takes two columns; the border stays in column 78.
  EXPECT_EQ(s.RowText(2), "│   Café 中" + std::string(68, ' ') + "│");
  EXPECT_EQ(s.RowText(3), "│   ΘtΘ" + std::string(72, ' ') + "│");
  EXPECT_EQ(s.At(2, 79).ch, U'│');
}

TEST_F(PickerTest, TabsExpandAndEveryCharacterKeepsItsCells) {
  const std::string rocket = "\xf0\x9f\x9a\x80";  // U+1F680, outside the BMP, 2 columns
  // Tab stops are every 8 columns of the "... " line a tagline goes on, whose
  // text begins at column 4: columns 4, 12, 20 of the text, which the list
  // shows from screen column 4 on, so at screen columns 8, 16, 24.
  const std::string file =
      Write("tabs.txt", "a\tb\tc\n\tx\n12345678\ty\n" + rocket + "\tz\nC1 \xc2\x9b" "[2J\nrocket " + rocket + " end\n" +
                            "abc\tx\n");
  struct RowCase {
    int row;
    std::string text;
  };
  const RowCase cases[] = {
      {1, "a   b       c"},
      {2, "    x"},
      {3, "12345678    y"},
      {4, rocket + "  z"},
      {5, "C1 \xef\xbf\xbd[2J"},  // a C1 control: one replacement cell
      {6, "rocket " + rocket + " end"},
      {7, "abc x"},  // a tab one column before a stop is one blank
  };
  const Outcome o = Pick(file, "Ent");
  const console::Screen& s = o.keys.back().screen;
  for (const RowCase& c : cases) {
    const std::string row = s.RowText(c.row, false);
    EXPECT_EQ(row.rfind("│   " + c.text + " ", 0), 0u) << row;
    EXPECT_EQ(s.At(c.row, 79).ch, U'│') << c.row;
  }
  EXPECT_EQ(s.At(4, 4).ch, U'\U0001F680');
  EXPECT_EQ(s.At(4, 5).ch, console::kWideTail);
  // Shifted: the offset counts columns, tabs included; a tab cut by the
  // left edge shows its blanks that are left.
  const Outcome shifted = Pick(file, "Rt Ent");
  EXPECT_EQ(shifted.keys.back().screen.RowText(1), "│          c" + std::string(67, ' ') + "│");
  EXPECT_EQ(shifted.keys.back().screen.RowText(3), "│   678    y" + std::string(67, ' ') + "│");
}

// Grapheme clusters, at the widths libutf8proc gives them: each one unit
// of its cells, never split by the row's edges or the offset.
TEST_F(PickerTest, ClustersTakeTheirWidthAsOneUnit) {
  struct ClusterCase {
    std::string name;
    std::string text;      // the entry: "<" cluster ">"
    int columns;           // columns of the cluster
  };
  const ClusterCase cases[] = {
      {"coffee", "\xe2\x98\x95", 2},
      {"rocket", "\xf0\x9f\x9a\x80", 2},
      {"check mark", "\xe2\x9c\x85", 2},
      {"high voltage", "\xe2\x9a\xa1", 2},
      {"heart with VS16", "\xe2\x9d\xa4\xef\xb8\x8f", 2},
      {"heart, text form", "\xe2\x9d\xa4", 1},
      {"ZWJ family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
      {"flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2},
      {"skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
      {"e and acute", "e\xcc\x81", 1},
      {"two marks", "a\xcc\x81\xcc\xa3", 1},
      {"CJK", "\xe4\xb8\xad", 2},
      {"fullwidth A", "\xef\xbc\xa1", 2},
      {"hangul jamo", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 2},
  };
  std::string content;
  for (const ClusterCase& c : cases) content += "<" + c.text + ">\n";
  const std::string file = Write("clusters.txt", content);
  const Outcome o = Pick(file, "Ent");
  const console::Screen& s = o.keys.back().screen;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ClusterCase& c = cases[i];
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(s.RowText(row), "│   <" + c.text + ">" + std::string(static_cast<std::size_t>(73 - c.columns), ' ') + "│")
        << c.name;
    // The whole cluster stands in one cell, a wide one's tail after it.
    EXPECT_EQ(console::ToUtf8(s.At(row, 5).Cluster()), c.text) << c.name;
    if (c.columns == 2) {
      EXPECT_EQ(s.At(row, 6).ch, console::kWideTail) << c.name;
    }
    EXPECT_EQ(s.At(row, 5 + c.columns).ch, U'>') << c.name;
  }
  // The offset never shows half a cluster: shifted by 5, a wide one in
  // columns 4-5 of the text leaves a blank in its place.
  const std::string shifted = Write("shifted.txt", "1234\xe2\x9d\xa4\xef\xb8\x8fx\n123\xf0\x9f\x87\xab\xf0\x9f\x87\xb7xy\n");
  const Outcome shifted_outcome = Pick(shifted, "Rt Ent");
  const console::Screen& t = shifted_outcome.keys.back().screen;
  EXPECT_EQ(t.RowText(1), "│    x" + std::string(73, ' ') + "│");
  EXPECT_EQ(t.RowText(2), "│   xy" + std::string(73, ' ') + "│");
}

// ---------------------------------------------------------------------------
// Ways out.

TEST_F(PickerTest, EscAbandonsAndGivesTheDisplayBack) {
  const Outcome o = Pick(Hundred(), "Dn*4 Esc Ent");
  EXPECT_EQ(o.result, PickResult::kAbandoned);
  EXPECT_TRUE(o.tagline.empty());
  EXPECT_EQ(o.keys.size(), 5u);  // nothing is read after Esc
  EXPECT_EQ(o.opens, 1);
  EXPECT_EQ(o.closes, 1);
}

TEST_F(PickerTest, AFileThatCannotBeListedGivesTheDisplayBack) {
  MemoryConsole con(Script("Ent"));
  std::string name = (dir_ / "missing.txt").string();
  std::string tagline;
  EXPECT_THROW(PickTagline(con, name, tagline), platform::Fatal);
  EXPECT_FALSE(con.IsOpen());
  EXPECT_EQ(con.Closes(), 1);
}

// Enter takes the highlighted entry as it was listed, whatever happened to
// the file after it was read.
TEST_F(PickerTest, EnterTakesTheEntryAsShownWhateverTheFileHoldsNow) {
  struct ChangeCase {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const ChangeCase cases[] = {
      {"removed", [](const std::string& f) { fs::remove(f); }},
      {"truncated", [](const std::string& f) { fs::resize_file(f, 0); }},
      {"replaced by a rename",
       [](const std::string& f) {
         std::ofstream(f + ".new") << "REPLACED 0\nREPLACED 1\nREPLACED 2\nREPLACED 3\n";
         fs::rename(f + ".new", f);
       }},
      {"a line above deleted by another run",
       [](const std::string& f) { ASSERT_TRUE(taglines::DeleteTagline(f, 3, "entry 3")); }},
      {"the line itself deleted", [](const std::string& f) { taglines::DeleteTagline(f, 9, "entry 9"); }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Hundred();
    const Outcome o = Pick(file, "Dn*9 Ent", 25, 80, [&] { c.change(file); }, 9);
    ASSERT_EQ(o.result, PickResult::kChosen);
    EXPECT_EQ(o.tagline, "entry 9");
    EXPECT_EQ(o.closes, 1);
  }
}

// The whole program under /p with no terminal to be had: one line on the
// standard error stream, exit status 1, the message as it was and no work
// file left.
TEST_F(PickerTest, RunWithoutATerminalEndsCleanly) {
  const fs::path bin = dir_ / "zarpo";
  fs::copy_file(ZARPO_BINARY, bin);
  Write("ZARPO.INI", "default tags.txt\n");
  Write("tags.txt", "one\ntwo\n");
  const std::string message = "Hello\r\n--- Editor\r\n";
  Write("MSG.TXT", message);
  const std::string cmd = "cd '" + dir_.string() +
                          "' && setsid -w ./zarpo /p MSG.TXT area < /dev/null > out.txt 2> err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  auto read = [&](const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string err = read("err.txt");
  EXPECT_EQ(err.rfind("zarpo: /p needs a terminal: /dev/tty: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(read("out.txt"), "");
  EXPECT_EQ(read("MSG.TXT"), message);
  EXPECT_FALSE(fs::exists(dir_ / "ZARPO.$$$"));
}

// ---------------------------------------------------------------------------
// The filter against a plain model of the folding rule.

std::int64_t ModelFind(std::string_view pattern, std::string_view text) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  for (std::size_t pos = 0; pos + pattern.size() <= text.size(); ++pos) {
    std::size_t i = 0;
    while (i < pattern.size() && fold(text[pos + i]) == fold(pattern[i])) ++i;
    if (i == pattern.size()) return static_cast<std::int64_t>(pos);
  }
  return -1;
}

TEST(FilterTest, EachStepEqualsAFilterFromTheStart) {
  testing::ScratchDir dir;
  std::mt19937 rng(5);
  std::string bytes;
  const char* words[] = {"apple", "Pie", "APPLE", "pine", "ape", "x"};
  for (int i = 0; i < 70000; ++i) {
    bytes += words[rng() % 6];
    bytes += rng() % 3 ? " " : "";
    bytes += words[rng() % 6];
    // Text after a NUL is no part of the entry.
    if (rng() % 50 == 0) bytes += std::string("\0apple pie", 10);
    bytes += "\n";
  }
  bytes.pop_back();
  const taglines::TaglineList list = taglines::LoadTaglineList(dir.Write("words.txt", bytes));
  auto from_start = [&](const std::string& text) {
    std::vector<std::int64_t> want;
    for (std::int64_t k = 0; k < list.Count(); ++k) {
      if (ModelFind(text, list.Entry(k)) >= 0) want.push_back(k);
    }
    return want;
  };
  ASSERT_NE(bytes.find('\0'), std::string::npos);
  Filter f;
  f.Reset(list);
  EXPECT_EQ(f.Matches().size(), static_cast<std::size_t>(list.Count()));
  for (const char* text : {"a", "ap", "app", "appl", "apple p", "ap", "pi", "pie", "", "e a", "E APE"}) {
    SCOPED_TRACE(text);
    f.SetText(list, text);
    EXPECT_EQ(f.Text(), text);
    EXPECT_EQ(f.Matches(), from_start(text));
    EXPECT_EQ(f.Pattern() == nullptr, std::string(text).empty());
  }
}

TEST(ClampTest, BringsEveryFieldBackIntoRange) {
  struct Case {
    PickerState in;
    std::int64_t top, row, offset;
  };
  const Case cases[] = {
      {{5, -3, 0, 100, {}}, 2, 0, 0},
      {{5, -10, 0, 100, {}}, 0, 0, 0},
      {{0, 30, 0, 100, {}}, 8, 22, 0},
      {{80, 22, 0, 100, {}}, 77, 22, 0},
      {{0, 22, 0, 5, {}}, 0, 4, 0},     // not below the last entry
      {{3, 7, 0, 5, {}}, 0, 4, 0},
      {{0, 5, 0, 0, {}}, 0, 0, 0},      // an empty list: row 0
      {{0, 0, 400, 0, {}, 23, 230}, 0, 0, 230},
      {{0, 0, 235, 0, {}, 23, 230}, 0, 0, 230},
      {{50, 20, 0, 100, {}, 6}, 65, 5, 0},  // six list rows
      {{0, 0, -5, 0, {}}, 0, 0, 0},
      {{0, 0, 155, 0, {}}, 0, 0, 150},
      {{4'000'000'000LL, 40, 0, 5'000'000'000LL, {}}, 4'000'000'018LL, 22, 0},
  };
  for (const Case& c : cases) {
    PickerState st = c.in;
    Clamp(st);
    EXPECT_EQ(st.top_line, c.top);
    EXPECT_EQ(st.cursor_row, c.row);
    EXPECT_EQ(st.offset, c.offset);
  }
}

// With a column limit the entries wider than it are dimmed, in the cursor
// row too, and can still be moved to and chosen; found text keeps its mark.
TEST_F(PickerTest, EntriesBeyondTheLimitDimmedButOffered) {
  const std::string file = Write("limit.txt", "short\na much longer line\n\tab\nfits\n");
  MemoryConsole con(Script("/ 'long' Ent Dn Ent"));
  con.Record(true);
  std::string tagline;
  std::string name = file;
  ASSERT_EQ(PickTagline(con, name, tagline, nullptr, nullptr, 5), PickResult::kChosen);
  EXPECT_EQ(tagline, "\tab");  // 4 + 2 columns: dimmed, and taken all the same
  struct Row {
    int row;
    std::uint8_t attr;  // of the text's first column and the row's last inside the box
  };
  const console::Screen& after_search = con.Snapshots()[6].screen;  // the cursor on row 2
  const console::Screen& at_end = con.Snapshots()[7].screen;        // the cursor on row 3
  for (const Row& r : {Row{1, console::kNormal}, Row{2, console::kReverseDim}, Row{3, console::kDim},
                       Row{4, console::kNormal}, Row{5, console::kNormal}}) {
    EXPECT_EQ(after_search.At(r.row, 78).attr, r.attr) << "row " << r.row;
  }
  EXPECT_EQ(after_search.At(2, 4).attr, console::kReverseDim);
  EXPECT_EQ(after_search.At(2, 11).attr, console::kReverseMatch);  // "long" found
  EXPECT_EQ(at_end.At(2, 78).attr, console::kDim);
  EXPECT_EQ(at_end.At(3, 78).attr, console::kReverseDim);
  EXPECT_EQ(at_end.At(1, 78).attr, console::kNormal);
}

}  // namespace
}  // namespace zarpo::picker
