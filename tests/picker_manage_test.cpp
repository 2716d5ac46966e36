// Insert and Delete in the picker, driven by key scripts on the in-memory
// console over real tagline files: the file's bytes afterwards, the entry
// the cursor ends on (what Enter takes), the prompts and the reasons on the
// top border, and the beeps.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "test_support.h"
#include "memory_console.h"

namespace zarpo::picker {
namespace {

using console::MemoryConsole;

// Keys as words: Ins Del Up Dn Esc Ent Bs CU CW Sp, "'text" for the
// characters of text, any other single character as itself.
std::vector<int> Script(const std::string& words) {
  std::vector<int> keys;
  std::istringstream in(words);
  std::string w;
  while (in >> w) {
    if (w == "Ins") keys.push_back(console::kKeyInsert);
    else if (w == "Del") keys.push_back(console::kKeyDelete);
    else if (w == "Up") keys.push_back(console::kKeyUp);
    else if (w == "Dn") keys.push_back(console::kKeyDown);
    else if (w == "Esc") keys.push_back(console::kKeyEsc);
    else if (w == "Ent") keys.push_back(console::kKeyEnter);
    else if (w == "Bs") keys.push_back(0x7F);
    else if (w == "CU") keys.push_back(0x15);
    else if (w == "CW") keys.push_back(0x17);
    else if (w == "Sp") keys.push_back(' ');
    else if (w[0] == '\'') for (const char c : w.substr(1)) keys.push_back(static_cast<unsigned char>(c));
    else if (w.size() == 1) keys.push_back(static_cast<unsigned char>(w[0]));
    else ADD_FAILURE() << "unknown key word " << w;
  }
  return keys;
}

// Row row of the screen from column from on, as UTF-8.
std::string RowText(const console::Screen& screen, int row, int from = 0) {
  std::u32string chars;
  for (int c = from; c < screen.Cols(); ++c) {
    if (screen.At(row, c).ch != console::kWideTail) chars += screen.At(row, c).ch;
  }
  return console::ToUtf8(chars);
}

struct Case {
  const char* name;
  std::string before;
  std::string keys;
  std::string after;             // the file's bytes afterwards
  std::optional<std::string> taken;  // what Enter took (without line end); nullopt: abandoned
  int beeps = 0;
  // Shown on the top border at the key read that follows the key with this
  // index (0 = the first key), when not empty.
  std::size_t border_at = 0;
  std::string border = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kFruit = "apple\nbanana\nblueberry\ncherry\n";
// Records: one of a line, one without text, one of three lines, and a last
// one without a "%" line after it.
const std::string kFortunes = testing::ReadFile(ZARPO_TEST_DATA "/fortunes_changes.txt");
const std::string kFirstRecord = "First record, one line\r\n%\r\n";
const std::string kEmptyRecord = "%\r\n";
const std::string kMiddleRecord = "A record of\nthree lines,\r\n  the last indented\n%\n";
const std::string kLastRecord = "Trailing record\r\nwithout a percent line\r\n";

const Case kCases[] = {
    // Insert
    {"insert_appends_cursor_on_new", "a\r\nb\r\n", "Ins 'New Sp 'one Ent Ent", "a\r\nb\r\nNew one\r\n", "New one",
     0, 1, " add tagline:N"},
    {"insert_last_line_without_end", "a\nb", "Ins 'c Ent Ent", "a\nb\nc\n", "c"},
    {"insert_editing_keys", "a\n", "Ins 'abc Bs 'd Sp 'xyz CW 'e Ent Ent", "a\nabd e\n", "abd e"},
    {"insert_kill_line", "a\n", "Ins 'junk CU 'ok Ent Ent", "a\nok\n", "ok"},
    {"insert_duplicate_refused", "Hello world\nother\n", "Dn Ins 'hello_WORLD Sp Ent Ent", "Hello world\nother\n",
     "Hello world", 1, 14, " already in @FILE@: hello_WORLD "},
    {"insert_esc_leaves_file", "a\nb\n", "Dn Ins 'typed Esc Ent", "a\nb\n", "b"},
    {"insert_empty_does_nothing", "a\nb\n", "Dn Ins Sp Sp Ent Ent", "a\nb\n", "b"},
    {"insert_into_empty_file", "", "Ins 'first Ent Ent", "first\n", "first"},
    {"insert_from_filter_leaves_it", kFruit, "| 'ch Ins 'date Ent Ent", kFruit + "date\n", "date"},
    {"insert_esc_in_filter_keeps_it", kFruit, "| 'ch Ins 'date Esc Ent", kFruit, "cherry"},
    // Delete
    {"delete_confirmed_cursor_on_next", "a\r\nb\r\nc\r\n", "Dn Del y Ent", "a\r\nc\r\n", "c", 0, 1,
     " delete this tagline? (y/n)"},
    {"delete_upper_case_y", "a\nb\nc\n", "Del Y Ent", "b\nc\n", "b"},
    {"delete_last_goes_to_new_last", "a\nb\nc\n", "Dn Dn Del y Ent", "a\nb\n", "b"},
    {"delete_only_line", "a\n", "Del y Esc", "", std::nullopt},
    {"delete_n_keeps_file", "a\nb\n", "Dn Del n Ent", "a\nb\n", "b"},
    {"delete_esc_keeps_file", "a\nb\n", "Dn Del Esc Ent", "a\nb\n", "b"},
    {"delete_other_keys_keep_asking", "a\nb\n", "Del Dn x Ent n Ent", "a\nb\n", "a"},
    {"delete_in_filter_next_match", kFruit, "| b Del y Ent", "apple\nblueberry\ncherry\n", "blueberry"},
    {"delete_twice", "a\nb\nc\nd\n", "Dn Del y Del y Ent", "a\nd\n", "d"},
    // Records: Insert appends a record (ending the last one first), Delete
    // takes a record with its "%" line; the entries are the records.
    {"insert_record", kFortunes, "Ins 'New Sp 'one Ent Ent", kFortunes + "%\r\nNew one\r\n%\r\n", "New one"},
    {"insert_record_after_percent", "a\n%\nb\n%\n", "Ins 'c Ent Ent", "a\n%\nb\n%\nc\n%\n", "c"},
    {"insert_record_duplicate", kFortunes, "Dn Dn Ins 'first_RECORD, Sp 'one Sp 'line Ent Ent", kFortunes,
     "First record, one line", 1, 25, " already in @FILE@: first_RECORD, one line "},
    {"insert_record_duplicate_of_joined_lines", kFortunes,
     "Ins 'a_record Sp 'of Sp 'THREE Sp 'lines, Sp 'the Sp 'last Sp 'indented Ent Ent", kFortunes,
     "A record of three lines, the last indented", 1},
    {"delete_record_first", kFortunes, "Del y Ent", kEmptyRecord + kMiddleRecord + kLastRecord,
     "A record of three lines, the last indented"},
    {"delete_record_middle", kFortunes, "Dn Del y Ent", kFirstRecord + kEmptyRecord + kLastRecord,
     "Trailing record without a percent line"},
    {"delete_record_last", kFortunes, "Dn Dn Del y Ent", kFirstRecord + kEmptyRecord + kMiddleRecord,
     "A record of three lines, the last indented"},
    {"delete_record_in_filter", kFortunes, "| 'record Del y Dn Ent", kEmptyRecord + kMiddleRecord + kLastRecord,
     "Trailing record without a percent line"},
    {"delete_record_after_charset_line", "\x01" "CHRS: CP866 2\r\n%\r\n\xa5\r\n%\r\n\xa6\r\n", "Del y Ent",
     "\x01" "CHRS: CP866 2\r\n%\r\n\xa6\r\n", "\xa6"},
};

class PickerManage : public ::testing::TestWithParam<Case> {};

TEST_P(PickerManage, FileCursorAndBorder) {
  const Case& c = GetParam();
  testing::ScratchDir dir;
  std::string file = dir.Write("tags.txt", c.before);
  MemoryConsole con(Script(c.keys));
  con.Record(true);
  std::string tagline;
  const PickResult result = PickTagline(con, file, tagline, driver::WrapTagline);

  EXPECT_EQ(testing::ReadFile(file), c.after);
  if (c.taken) {
    ASSERT_EQ(result, PickResult::kChosen);
    EXPECT_EQ(tagline.substr(0, tagline.find('\n')), *c.taken);
  } else {
    EXPECT_EQ(result, PickResult::kAbandoned);
  }
  EXPECT_EQ(con.Beeps(), c.beeps);
  EXPECT_EQ(con.KeysRead(), Script(c.keys).size()) << "every key of the script is read";
  if (!c.border.empty()) {
    std::string border = c.border;
    if (const auto at = border.find("@FILE@"); at != std::string::npos) border.replace(at, 6, file);
    ASSERT_GT(con.Snapshots().size(), c.border_at + 1);
    EXPECT_EQ(RowText(con.Snapshots()[c.border_at + 1].screen, 0, 3).substr(0, border.size()), border);
  }
  // No copy is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickerManage, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A change the file refuses (here: the copy outgrows the file size limit)
// beeps, shows the reason on the top border until the next key, and the
// picker goes on with the file as it was.
TEST(PickerManage, RefusedChangeShowsReason) {
  testing::ScratchDir dir;
  std::string big;
  while (big.size() < 8192) big += "A tagline of the file that is too big to be copied.\n";
  std::string file = dir.Write("tags.txt", big);
  MemoryConsole con(Script("Ins 'new Ent Dn Ent"));
  con.Record(true);
  std::string tagline;
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const PickResult result = PickTagline(con, file, tagline, driver::WrapTagline);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, PickResult::kChosen);
  EXPECT_EQ(testing::ReadFile(file), big);
  EXPECT_EQ(con.Beeps(), 1);
  const auto& shots = con.Snapshots();
  ASSERT_EQ(shots.size(), 7u);  // Ins, 'n' 'e' 'w', Ent at the prompt, Dn, Ent
  const std::string reason = " " + file + ": File too large ";
  EXPECT_EQ(RowText(shots[5].screen, 0, 3).substr(0, reason.size()), reason);
  EXPECT_EQ(RowText(shots[6].screen, 0).find("File too large"), std::string::npos) << "gone after the next key";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace zarpo::picker
