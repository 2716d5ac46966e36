// Drawing the picker: the box, the rows of the list, the texts on its
// borders and the preview. Nothing here reads keys or files.
#include <algorithm>
#include <cstring>
#include <string>

#include "picker/picker.h"
#include "picker/session.h"
#include "platform/unicode.h"
#include "taglines/tagline_list.h"

namespace zarpo::picker {

namespace {

constexpr char32_t kVertical = U'│';
constexpr char32_t kHorizontal = U'─';
constexpr std::string_view kRowStart = "\xB3   ";
constexpr std::string_view kTooSmall = "Terminal too small";
constexpr int kSmallestRows = 5;
constexpr int kSmallestCols = 20;
constexpr int kPreviewFrom = 30;  // rows of the terminal that give a preview
constexpr int kPreviewRows = 6;
// Of a very long entry the preview wraps only this much: more than six
// preview rows can show.
constexpr std::size_t kPreviewBytes = 16 * 1024;

// One cell of a row: a grapheme cluster (a wide one stands for two
// columns) and whether it is part of found text.
struct RowCell {
  std::u32string_view cluster;
  bool hit;
};
constexpr std::u32string_view kBlank = U" ";

// The cells that columns [offset, offset + width) of text show: tabs as
// blanks up to the next tab stop (platform::TabStop), a wide cluster cut by
// either edge as a blank; the found places of highlight marked. Fewer than
// width columns when the text ends before. The cells point into chars,
// which receives the text's characters.
std::vector<RowCell> TextCells(std::string_view text, std::int64_t offset, int width,
                               const SearchPattern* highlight, std::u32string& chars) {
  std::vector<RowCell> out;
  // The found places, leftmost first, none overlapping.
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  if (highlight != nullptr && !highlight->text.empty()) {
    for (const Match& m : FindAll(*highlight, text)) hits.emplace_back(m.at, m.at + m.length);
  }
  std::vector<std::size_t> starts;
  chars = console::DisplayCharacters(text, starts);
  const std::u32string_view all = chars;
  const std::int64_t end = offset + width;
  std::int64_t col = 0;
  std::size_t h = 0;
  for (std::size_t i = 0; i < all.size() && col < end;) {
    const std::size_t next = platform::ClusterEnd(all, i);
    const std::u32string_view cluster = all.substr(i, next - i);
    const std::size_t byte = starts[i];
    i = next;
    while (h < hits.size() && hits[h].second <= byte) ++h;
    const bool hit = h < hits.size() && hits[h].first <= byte;
    if (text[byte] == '\t' && cluster.size() == 1) {
      const auto stop = static_cast<std::int64_t>(platform::TabStop(static_cast<std::size_t>(col)));
      for (; col < stop && col < end; ++col) {
        if (col >= offset) out.push_back({kBlank, hit});
      }
      continue;
    }
    const int w = console::CellWidth(cluster);
    if (w == 2) {
      if (col >= offset && col + 1 < end) {
        out.push_back({cluster, hit});
      } else if (col + 1 >= offset && col + 1 < end) {
        out.push_back({kBlank, hit});  // its right half is the first column shown
      } else if (col >= offset) {
        out.push_back({kBlank, hit});  // its left half is the last column shown
      }
      col += 2;
      continue;
    }
    if (w == 0) continue;  // shows nothing
    if (col >= offset) out.push_back({cluster, hit});
    ++col;
  }
  return out;
}

}  // namespace

std::int64_t TextColumns(std::string_view text, std::size_t upto) {
  return static_cast<std::int64_t>(platform::TaglineColumns(text, upto));
}

namespace {

// Writes cells from the output position in attr, found text in its match
// attribute, then blanks up to width columns.
void WriteCells(console::Console& con, const std::vector<RowCell>& cells, int width, std::uint8_t attr) {
  const bool reverse = attr == console::kReverse || attr == console::kReverseDim;
  const std::uint8_t match = reverse ? console::kReverseMatch : console::kMatch;
  std::u32string run;
  bool run_hit = false;
  int used = 0;
  auto flush = [&] {
    if (run.empty()) return;
    con.SetAttribute(run_hit ? match : attr);
    con.WriteChars(run);
    run.clear();
  };
  for (const RowCell& c : cells) {
    if (c.hit != run_hit) {
      flush();
      run_hit = c.hit;
    }
    run += c.cluster;
    used += console::CellWidth(c.cluster);
  }
  flush();
  con.SetAttribute(attr);
  if (used < width) con.WriteChars(std::u32string(static_cast<std::size_t>(width - used), U' '));
}

std::u32string Rule(char32_t left, int inner, char32_t right) {
  std::u32string s(1, left);
  s.append(static_cast<std::size_t>(std::max(inner, 0)), kHorizontal);
  s.push_back(right);
  return s;
}

// The entry shown on row index of the list (the whole list, or the
// filter's matches), or -1 for none.
std::int64_t EntryAt(const taglines::TaglineList& list, const std::vector<std::int64_t>* filtered,
                     std::int64_t index) {
  if (index < 0) return -1;
  if (filtered != nullptr) {
    return index < static_cast<std::int64_t>(filtered->size()) ? (*filtered)[static_cast<std::size_t>(index)] : -1;
  }
  return index < list.Count() ? index : -1;
}

void DrawPreview(console::Console& con, const Layout& l, std::string_view entry, PreviewText preview) {
  con.NormalAttribute();
  con.Move(l.list_rows + 1, 0);
  con.WriteChars(Rule(U'├', l.right - 1, U'┤'), l.cols);
  std::vector<std::string_view> lines;
  std::string wrapped;
  if (preview != nullptr && entry.data() != nullptr) {
    wrapped = preview(entry.substr(0, kPreviewBytes));
    std::string_view rest = wrapped;
    while (!rest.empty() && static_cast<int>(lines.size()) < l.preview_rows) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      // The wrapped text begins with a line end: nothing before it.
      if (!line.empty() || !lines.empty()) lines.push_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  for (int r = 0; r < l.preview_rows; ++r) {
    con.Move(l.list_rows + 2 + r, 0);
    con.WriteCp437(kRowStart);
    const std::string_view line = r < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(r)] : "";
    std::u32string chars;
    WriteCells(con, TextCells(line, 0, l.visible, nullptr, chars), l.visible, console::kNormal);
    con.WriteChars(std::u32string_view(&kVertical, 1), l.cols);
  }
}

// List row r (screen row r + 1): borders and blanks around the entry's
// text from the offset on, found text marked; the cursor row in reverse, a
// dimmed entry (one too wide) dim. entry is null for a row without an
// entry. Every row of the list is drawn here.
void DrawListRow(console::Console& con, const Layout& l, int r, const std::string_view* entry, std::int64_t offset,
                 bool cursor, bool dim, const SearchPattern* highlight) {
  con.Move(r + 1, 0);
  const std::uint8_t attr =
      dim ? (cursor ? console::kReverseDim : console::kDim) : (cursor ? console::kReverse : console::kNormal);
  con.SetAttribute(attr);
  con.WriteCp437(kRowStart);
  std::vector<RowCell> cells;
  std::u32string chars;
  if (entry != nullptr) cells = TextCells(*entry, offset, l.visible, highlight, chars);
  WriteCells(con, cells, l.visible, attr);
  con.WriteChars(std::u32string_view(&kVertical, 1), l.cols);
  con.NormalAttribute();
}

// Writes text over the top border from column 3, its end kept in view when
// it is longer than the row. With place_cursor (a prompt or the filter) the
// hardware cursor goes right after it and the rest of the row is blanked for
// what is typed; otherwise (a notice) the border stays around it.
void WriteTopBorderText(console::Console& con, std::u32string_view text, bool place_cursor) {
  const int cols = con.Cols();
  // From column 3 up to the last column but one, which keeps the cursor;
  // when the text is longer its end stays in view.
  const int room = std::max(cols - 4, 1);
  int used = console::CellsOf(text);
  std::size_t first = 0;
  while (used > room && first < text.size()) {
    const std::size_t end = platform::ClusterEnd(text, first);
    used -= console::CellWidth(text.substr(first, end - first));
    first = end;
  }
  con.Move(0, 3);
  con.WriteChars(text.substr(first), cols);
  if (!place_cursor) return;
  con.PlaceCursor();
  con.EraseToEndOfRow();
}

}  // namespace

Layout LayoutFor(int rows, int cols) {
  Layout l;
  l.rows = rows;
  l.cols = cols;
  l.too_small = rows < kSmallestRows || cols < kSmallestCols;
  if (l.too_small) {
    l.list_rows = 1;
    l.visible = 1;
    l.right = std::max(cols - 1, 0);
    l.bottom = std::max(rows - 1, 0);
    return l;
  }
  l.preview_rows = rows >= kPreviewFrom ? kPreviewRows : 0;
  l.list_rows = rows - 2 - (l.preview_rows > 0 ? l.preview_rows + 1 : 0);
  l.visible = cols - 5;
  l.right = cols - 1;
  l.bottom = rows - 1;
  return l;
}

void DrawScreen(console::Console& con, const PickerState& st, const taglines::TaglineList& list,
                const ScreenText& text) {
  const Layout l = LayoutFor(con.Rows(), con.Cols());
  con.NormalAttribute();
  if (l.too_small) {
    for (int r = 0; r < l.rows; ++r) {
      con.Move(r, 0);
      con.EraseToEndOfRow();
    }
    con.Move(0, 0);
    con.WriteChars(console::DisplayCharacters(kTooSmall), l.cols);
    return;
  }
  con.Move(0, 0);
  con.WriteChars(Rule(U'┌', l.right - 1, U'┐'), l.cols);
  // A notice stands in the name's place.
  if (text.notice.empty() || text.filtered != nullptr) {
    con.Move(0, 5);
    con.WriteChars(console::DisplayCharacters(text.file_name), l.right);
  }
  con.Move(l.bottom, 0);
  con.WriteChars(Rule(U'└', l.right - 1, U'┘'), l.cols);
  con.Move(l.bottom, 5);
  const std::int64_t line = EntryAt(list, text.filtered, st.CursorLine());
  const std::u32string status = console::FormatText(
      " Line: %d Offset: %d ", {text.filtered != nullptr ? std::max<std::int64_t>(line, 0) : st.CursorLine(), st.offset});
  con.WriteChars(status, l.right);
  const std::u32string count =
      text.filtered != nullptr
          ? console::FormatText(" %d of %d ", {static_cast<std::int64_t>(text.filtered->size()), list.Count()})
          : console::FormatText(list.Count() == 1 ? " %d line " : " %d lines ", {list.Count()});
  const int count_at = l.right - 5 - static_cast<int>(count.size()) + 1;
  if (count_at > 5 + static_cast<int>(status.size())) {
    con.Move(l.bottom, count_at);
    con.WriteChars(count, l.right);
  }
  for (int r = 0; r < l.list_rows; ++r) {
    const std::int64_t k = EntryAt(list, text.filtered, st.top_line + r);
    const std::string_view entry = k >= 0 ? EntryText(list, k) : std::string_view();
    const bool dim = k >= 0 && text.dim_beyond > 0 && TextColumns(entry) > text.dim_beyond;
    DrawListRow(con, l, r, k >= 0 ? &entry : nullptr, st.offset, r == st.cursor_row, dim, text.highlight);
  }
  if (l.preview_rows > 0) DrawPreview(con, l, line >= 0 ? EntryText(list, line) : std::string_view(), text.preview);
  // The one text over the top border: a prompt open, the filter or a
  // notice.
  if (!text.prompt.empty()) {
    WriteTopBorderText(con, text.prompt, true);
  } else if (text.filtered != nullptr) {
    WriteTopBorderText(con, console::FormatText(" filter:%s", {text.filter_text}), true);
  } else if (!text.notice.empty()) {
    WriteTopBorderText(con, console::FormatText(" %s ", {text.notice}), false);
  }
}

}  // namespace zarpo::picker
