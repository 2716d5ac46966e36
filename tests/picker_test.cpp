// The picker driven by scripts of keys on the in-memory console: where the
// cursor, the list and the offset end up, what ReadTagline is asked for, the
// screen it draws, and the display being given back on every way out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "picker/picker.h"
#include "platform/platform.h"
#include "taglines/taglines.h"
#include "test_support.h"

namespace zarpo::picker {
namespace {

namespace fs = std::filesystem;
using console::MemoryConsole;

// Keys as words: "Dn*200 PD Ent". Up Dn Lf Rt PU PD Esc Tab Ent, any other
// single character as itself; "*N" repeats.
std::vector<int> Script(const std::string& words) {
  std::vector<int> keys;
  std::istringstream in(words);
  std::string w;
  while (in >> w) {
    int times = 1;
    if (const auto star = w.find('*'); star != std::string::npos && star > 0) {
      times = std::stoi(w.substr(star + 1));
      w = w.substr(0, star);
    }
    int key = 0;
    if (w == "Up") key = console::kKeyUp;
    else if (w == "Dn") key = console::kKeyDown;
    else if (w == "Lf") key = console::kKeyLeft;
    else if (w == "Rt") key = console::kKeyRight;
    else if (w == "PU") key = console::kKeyPgUp;
    else if (w == "PD") key = console::kKeyPgDn;
    else if (w == "Esc") key = console::kKeyEsc;
    else if (w == "Tab") key = console::kKeyTab;
    else if (w == "Ent") key = console::kKeyEnter;
    else if (w.size() == 1) key = static_cast<unsigned char>(w[0]);
    else ADD_FAILURE() << "unknown key word " << w;
    keys.insert(keys.end(), static_cast<std::size_t>(times), key);
  }
  return keys;
}

struct Outcome {
  PickResult result{};
  PickerState state;
  std::vector<std::int64_t> reads;       // every ReadTagline argument
  std::vector<std::string> read_files;   // and the file it named
  std::string tagline;
  std::string file;                      // the tagline file name afterwards
  int beeps = 0;
  int opens = 0;
  int closes = 0;
  std::vector<MemoryConsole::Snapshot> keys;   // the screen at each key read
  std::vector<MemoryConsole::Snapshot> lines;  // and at each line read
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

  Outcome Pick(std::string file, const std::string& keys, std::vector<std::optional<std::string>> lines = {},
               TaglineFiles files = {}) {
    Outcome o;
    MemoryConsole con(Script(keys), std::move(lines));
    con.SetDirectory(dir_.string());
    con.Record(true);
    auto real_read = files.read;
    files.read = [&](const std::string& name, std::int64_t n, std::string& tagline) {
      o.reads.push_back(n);
      o.read_files.push_back(name);
      real_read(name, n, tagline);
    };
    o.result = PickTagline(con, file, o.tagline, files, &o.state);
    o.file = file;
    o.beeps = con.Beeps();
    o.opens = con.Opens();
    o.closes = con.Closes();
    o.keys = con.Snapshots();
    o.lines = con.LineSnapshots();
    EXPECT_FALSE(con.IsOpen());
    return o;
  }

  testing::ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

// What a screen must show for a state: the status line, the cursor row in
// reverse over columns 0-78 and every other cell of rows 1-23 normal, and
// (at offset 0 in a list of "entry k" lines) the entry of the top line on
// list row 0.
void ExpectScreen(const MemoryConsole::Snapshot& snap, std::int64_t top, std::int64_t row, std::int64_t offset,
                  bool entries_named = true) {
  const console::Screen& s = snap.screen;
  const std::string status = " Line: " + std::to_string(top + row) + " Offset: " + std::to_string(offset) + " ";
  EXPECT_EQ(s.RowText(24).substr(0, 3 * 5 + status.size()).find(status), 3u * 5) << s.RowText(24);
  for (int r = 1; r <= 23; ++r) {
    for (int c = 0; c <= 78; ++c) {
      const auto want = r == row + 1 ? console::kReverse : console::kNormal;
      ASSERT_EQ(s.At(r, c).attr, want) << "row " << r << " column " << c;
    }
  }
  if (entries_named && offset == 0) {
    EXPECT_EQ(s.RowText(1).rfind("│   entry " + std::to_string(top) + " ", 0), 0u) << s.RowText(1);
  }
  EXPECT_FALSE(snap.cursor_visible);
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
      {"Dn*200", 76, 22, 0},   // stops at entry count - 2
      {"PD*10", 76, 22, 0},
      {"Dn*200 PU", 76, 1, 0},
      {"Dn*200 Up*30", 68, 0, 0},
      {"Up", 0, 0, 0},
      {"PU", 0, 0, 0},
      {"Dn*5 PU", 0, 0, 0},    // a step above entry 0 stops at entry 0
      {"Lf", 0, 0, 0},
      {"Rt Rt Rt", 0, 0, 15},
      {"Rt*3 Lf", 0, 0, 10},
      {"Rt*30", 0, 0, 150},
      {"Rt*31", 0, 0, 150},    // Right at 150 leaves 150
      {"Dn*3 x Q", 0, 3, 0},  // keys outside the table only redraw
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent");
    ASSERT_EQ(o.result, PickResult::kChosen);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.state.offset, c.offset);
    ExpectScreen(o.keys.back(), c.top, c.row, c.offset);
    ASSERT_EQ(o.reads, std::vector<std::int64_t>{c.top + c.row + 1});
    EXPECT_EQ(o.tagline, "entry " + std::to_string(c.top + c.row) + (c.top + c.row < 99 ? "\n" : ""));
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
// Searching.

struct SearchCase {
  const char* keys;
  std::vector<std::optional<std::string>> lines;
  std::int64_t top, row;
  int beeps;
};

TEST_F(PickerTest, SearchesForwardFromBelowTheCursor) {
  const std::string file = Numbered("search.txt", 100, [](int k) {
    if (k == 10) return std::string("entry 10 holds the Needle");
    if (k == 50) return std::string("entry 50 NEEDLE again");
    if (k == 99) return std::string("entry 99 needle last");
    return "entry " + std::to_string(k);
  });
  const SearchCase cases[] = {
      {"/", {"needle"}, 0, 10, 0},
      {"/ ;", {"needle"}, 28, 22, 0},          // found below row 22: on the bottom row
      {"Dn*27 Up*20 /", {"needle"}, 0, 10, 0},  // top line 5, cursor line 7: found above the top
      {"/ ; ;", {"needle"}, 76, 22, 0},         // the last entry: clamped back to entry count - 2
      {"/ /", {"needle", "holds"}, 0, 10, 1},   // the cursor line itself is never searched
      {";", {}, 0, 0, 0},                       // before any search: nothing, no beep
      {"Dn*3 ; ; ;", {}, 0, 3, 0},
      {"/ / ;", {"needle", ""}, 0, 10, 0},      // an empty search forgets the text
      {"/ /", {"needle", std::nullopt}, 28, 22, 0},  // end of input: the old text again
      {"/", {std::nullopt}, 0, 0, 0},           // ... which is empty at first
      {"Dn*60 /", {"entry 10 "}, 38, 22, 1},    // no wrap to the start
      {"/", {"no such text"}, 0, 0, 1},
      {"/", {std::string(300, 'e')}, 0, 0, 1},  // longer than any entry
      {"Rt*30 /", {"entry 10"}, 0, 10, 0},      // the offset plays no part
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent", c.lines);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.beeps, c.beeps);
    ASSERT_EQ(o.reads, std::vector<std::int64_t>{c.top + c.row + 1});
    ExpectScreen(o.keys.back(), c.top, c.row, o.state.offset, false);
  }
}

TEST_F(PickerTest, PromptsOverTheTopBorderWithTheCursorShown) {
  const std::string file = Hundred();
  const Outcome o = Pick(file, "/ Tab Ent", {"entry 5", std::nullopt});
  ASSERT_EQ(o.lines.size(), 2u);
  const console::Screen& search = o.lines[0].screen;
  EXPECT_EQ(search.RowText(0), "┌── search for:");
  EXPECT_TRUE(o.lines[0].cursor_visible);
  EXPECT_EQ(o.lines[0].cursor_row, 0);
  EXPECT_EQ(o.lines[0].cursor_col, 15);
  const console::Screen& tab = o.lines[1].screen;
  EXPECT_EQ(tab.RowText(0).substr(0, 100), "┌── filename[" + dir_.string() + "]:");
  EXPECT_TRUE(o.lines[1].cursor_visible);
  // End of input at the file prompt takes the directory's path, which
  // cannot be read as a file: a beep, and the list stays.
  EXPECT_EQ(o.beeps, 1);
  EXPECT_EQ(o.file, file);
  EXPECT_EQ(o.state.CursorLine(), 5);
  EXPECT_FALSE(o.keys.back().cursor_visible);
}

// ---------------------------------------------------------------------------
// Switching files.

TEST_F(PickerTest, TabSwitchesToAFileThatCanBeRead) {
  const std::string file = Hundred();
  const std::string other = Numbered("other.txt", 30, [](int k) { return "other " + std::to_string(k); });
  const std::string missing = (dir_ / "missing.txt").string();
  // A long name, far past 79 characters, is taken in full.
  const std::string long_name = Write(std::string(150, 'n') + ".txt", "long one\nlong two\n");

  struct TabCase {
    const char* keys;
    std::vector<std::optional<std::string>> lines;
    std::string file;  // the tagline file afterwards
    std::int64_t top, row, offset;
    int beeps;
    std::string tagline;
  };
  const TabCase cases[] = {
      {"Dn*30 Rt*2 Tab", {other}, other, 0, 0, 10, 0, "other 0\n"},
      {"Dn*30 Tab", {""}, file, 8, 22, 0, 1, "entry 30\n"},        // an empty name: a beep
      {"Dn*30 Tab", {missing}, file, 8, 22, 0, 1, "entry 30\n"},   // cannot be opened: a beep
      {"Tab Dn*40", {long_name}, long_name, 0, 22, 0, 0, "long two\n"},
      {"Tab Tab", {missing, other}, other, 0, 0, 0, 1, "other 0\n"},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.keys);
    const Outcome o = Pick(file, std::string(c.keys) + " Ent", c.lines);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.state.top_line, c.top);
    EXPECT_EQ(o.state.cursor_row, c.row);
    EXPECT_EQ(o.state.offset, c.offset);
    EXPECT_EQ(o.beeps, c.beeps);
    ASSERT_EQ(o.read_files, std::vector<std::string>{c.file});
    EXPECT_EQ(o.reads, std::vector<std::int64_t>{c.top + c.row + 1});
    EXPECT_EQ(o.tagline, c.tagline);
    // The name over the top border is the file listed.
    EXPECT_EQ(o.keys.back().screen.RowText(0).substr(0, 19), "┌────" + c.file.substr(0, 4));
  }
}

TEST_F(PickerTest, SearchAgainAfterTabLooksInTheNewList) {
  const std::string file = Numbered("a.txt", 40, [](int k) { return k == 30 ? "apple" : "a" + std::to_string(k); });
  const std::string other = Numbered("b.txt", 40, [](int k) { return k == 5 || k == 35 ? "Apple pie" : "b"; });
  const Outcome o = Pick(file, "/ Tab ; ; Ent", {"apple", other});
  EXPECT_EQ(o.file, other);
  EXPECT_EQ(o.state.top_line, 13);
  EXPECT_EQ(o.state.cursor_row, 22);
  EXPECT_EQ(o.reads, std::vector<std::int64_t>{36});
  EXPECT_EQ(o.tagline, "Apple pie\n");
}

// ---------------------------------------------------------------------------
// Short and empty lists.

TEST_F(PickerTest, CursorGoesBelowTheLastEntryOfAShortList) {
  const std::string file = Numbered("five.txt", 5, [](int k) { return "entry " + std::to_string(k); });
  const Outcome o = Pick(file, "Dn*30 Ent");
  EXPECT_EQ(o.state.top_line, 0);
  EXPECT_EQ(o.state.cursor_row, 22);
  EXPECT_EQ(o.reads, std::vector<std::int64_t>{23});
  EXPECT_EQ(o.tagline, "entry 4");  // fewer pieces than asked for: the last one
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.RowText(5), "│   entry 4" + std::string(67, ' ') + "│");
  for (int r = 6; r <= 23; ++r) EXPECT_EQ(s.RowText(r), "│" + std::string(77, ' ') + "│") << r;
  EXPECT_EQ(s.RowText(24).find(" Line: 22 Offset: 0 "), std::string("└────").size());
}

TEST_F(PickerTest, AnEmptyListStillChoosesCursorLinePlusOne) {
  const std::string file = Write("empty.txt", "");
  TaglineFiles files;
  files.load = [](const std::string&) { return taglines::TaglineList{}; };
  const Outcome o = Pick(file, "/ ; Dn*3 Ent", {"x"}, files);
  EXPECT_EQ(o.beeps, 2);
  EXPECT_EQ(o.state.top_line, 0);
  EXPECT_EQ(o.state.cursor_row, 3);
  EXPECT_EQ(o.reads, std::vector<std::int64_t>{4});
  const console::Screen& s = o.keys.back().screen;
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(s.RowText(r), "│" + std::string(77, ' ') + "│") << r;
}

// ---------------------------------------------------------------------------
// What a row shows.

TEST_F(PickerTest, RowsShowSeventyFourCharactersFromTheOffset) {
  std::string long160, long150;
  for (int i = 0; i < 160; ++i) long160 += static_cast<char>('A' + i % 26);
  long150 = long160.substr(0, 150);
  const std::string file = Write("wide.txt", long160 + "\n" + long150 + "\n" + "short\n");
  {
    const Outcome o = Pick(file, "Ent");
    const console::Screen& s = o.keys.back().screen;
    EXPECT_EQ(s.RowText(1), "│   " + long160.substr(0, 74) + "│");
    EXPECT_EQ(s.RowText(3), "│   short" + std::string(69, ' ') + "│");
  }
  {
    const Outcome o = Pick(file, "Rt*30 Ent");
    const console::Screen& s = o.keys.back().screen;
    // 160 characters: 150-159 in columns 4-13; exactly 150: a blank row.
    EXPECT_EQ(s.RowText(1), "│   " + long160.substr(150) + std::string(64, ' ') + "│");
    EXPECT_EQ(s.RowText(2), "│" + std::string(77, ' ') + "│");
    EXPECT_EQ(s.At(1, 4).ch, U'A' + 150 % 26);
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
  EXPECT_EQ(s.At(24, 78).ch, U'┘');
  EXPECT_EQ(s.At(24, 79).ch, U' ');
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(s.At(r, 0).ch, U'│');
    EXPECT_EQ(s.At(r, 78).ch, U'│');
    EXPECT_EQ(s.At(r, 79).ch, U' ');
  }
  EXPECT_EQ(s.RowText(24), "└──── Line: 2 Offset: 5 " + [] {
    std::string t;
    for (int i = 0; i < 78 - 24; ++i) t += "─";
    return t;
  }() + "┘");
  EXPECT_EQ(s.RowText(3), "│    2" + std::string(72, ' ') + "│");
  EXPECT_EQ(s.At(3, 0).attr, console::kReverse);
  EXPECT_EQ(s.At(3, 78).attr, console::kReverse);
  EXPECT_EQ(s.At(3, 79).attr, console::kNormal);
}

TEST_F(PickerTest, ALongFileNameRunsOnWithoutDisturbingTheList) {
  const std::string file = Write(std::string(120, 'f'), "one\ntwo\n");
  const Outcome o = Pick(file, "Ent");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.RowText(0), "┌────" + file.substr(0, 75));
  EXPECT_EQ(s.RowText(1), "│   one" + std::string(71, ' ') + "│");
}

TEST_F(PickerTest, ANulByteEndsTheEntryShownAndSearched) {
  const std::string file = Write("nul.txt", std::string("first\nab\0hidden\nlast hidden\n", 28));
  const Outcome o = Pick(file, "/ Ent", {"hidden"});
  EXPECT_EQ(o.keys.back().screen.RowText(2), "│   ab" + std::string(72, ' ') + "│");
  EXPECT_EQ(o.state.CursorLine(), 2);  // the text after the NUL is not searched
}

TEST_F(PickerTest, ControlBytesAndUtf8ShowAsCharacters) {
  const std::string file = Write("bytes.txt", "a\x01\x1b[2Jb\x7f\nCaf\xc3\xa9 \xe4\xb8\xad\n\xe9t\xe9\n");
  const Outcome o = Pick(file, "Ent");
  const console::Screen& s = o.keys.back().screen;
  EXPECT_EQ(s.RowText(1), "│   a☺←[2Jb⌂" + std::string(66, ' ') + "│");
  // A wide character takes two columns; the border stays in column 78.
  EXPECT_EQ(s.RowText(2), "│   Café 中" + std::string(67, ' ') + "│");
  EXPECT_EQ(s.RowText(3), "│   ΘtΘ" + std::string(71, ' ') + "│");
  EXPECT_EQ(s.At(2, 78).ch, U'│');
}

// ---------------------------------------------------------------------------
// Ways out.

TEST_F(PickerTest, EscAbandonsAndGivesTheDisplayBack) {
  const Outcome o = Pick(Hundred(), "Dn*4 Esc Ent");
  EXPECT_EQ(o.result, PickResult::kAbandoned);
  EXPECT_TRUE(o.reads.empty());
  EXPECT_TRUE(o.tagline.empty());
  EXPECT_EQ(o.keys.size(), 5u);  // nothing is read after Esc
  EXPECT_EQ(o.opens, 1);
  EXPECT_EQ(o.closes, 1);
}

TEST_F(PickerTest, FailuresInsideTheListGiveTheDisplayBack) {
  MemoryConsole con(Script("Ent"));
  std::string name = (dir_ / "missing.txt").string();
  std::string tagline;
  EXPECT_THROW(PickTagline(con, name, tagline), platform::Fatal);
  EXPECT_FALSE(con.IsOpen());
  EXPECT_EQ(con.Closes(), 1);

  MemoryConsole con2(Script("Ent"));
  std::string file = Hundred();
  TaglineFiles files;
  files.read = [](const std::string&, std::int64_t, std::string&) { platform::Fail("gone\n"); };
  EXPECT_THROW(PickTagline(con2, file, tagline, files), platform::Fatal);
  EXPECT_FALSE(con2.IsOpen());
  EXPECT_EQ(con2.Closes(), 1);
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

TEST(ClampTest, BringsEveryFieldBackIntoRange) {
  struct Case {
    PickerState in;
    std::int64_t top, row, offset;
  };
  const Case cases[] = {
      {{5, -3, 0, 100, {}}, 2, 0, 0},
      {{5, -10, 0, 100, {}}, 0, 0, 0},
      {{0, 30, 0, 100, {}}, 8, 22, 0},
      {{80, 22, 0, 100, {}}, 76, 22, 0},
      {{0, 22, 0, 5, {}}, 0, 22, 0},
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

}  // namespace
}  // namespace zarpo::picker
