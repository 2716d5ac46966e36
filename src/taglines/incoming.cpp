// Taglines coming in from outside: those a message carries, and those of a
// file to import (fortune format, or one tagline a line). Both are read as
// a stream, in bounded memory, and spooled.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/charsets.h"
#include "taglines/incoming.h"
#include "taglines/records.h"
#include "taglines/spool.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::taglines {
namespace {

constexpr std::size_t kInputBlock = std::size_t{1} << 16;

// Calls f(block) for each block read from fd until its end.
template <class F>
void ReadBlocks(int fd, const std::string& name, F&& f) {
  std::vector<char> block(kInputBlock);
  for (;;) {
    const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd, block.data(), kInputBlock); });
    if (n < 0) platform::Fail(platform::SystemErrorLine(name, errno));
    if (n == 0) return;
    f(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
}

using platform::IsAsciiLetter;

// A byte a cleaned tagline holds as it is: neither a blank nor a control
// byte (CleanTagline makes those blanks, and drops them at the ends).
bool IsPlain(char c) { return !IsRecordBlank(c); }

bool HasText(std::string_view text) { return std::any_of(text.begin(), text.end(), IsPlain); }

// What the message reader holds of one tagline, and of one of its lines
// (whose prefix and "... " lie within kMessageHeadLimit): any tagline
// within the limit, with at least kMessageHeadLimit blanks at its ends.
constexpr std::size_t kRunHold = kTaglineLimit + kMessageHeadLimit;
constexpr std::size_t kLineHold = kMessageHeadLimit + kRunHold;

// The length of one quote mark at the start of text (" AB> ", "> ",
// " JS>> "), or 0 when there is none.
std::size_t QuoteMarkLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t letters = i;
  while (i < text.size() && i - letters < 5 && IsAsciiLetter(text[i])) ++i;
  if (i >= text.size() || text[i] != '>') return 0;
  while (i < text.size() && text[i] == '>') ++i;
  if (i >= text.size() || text[i] != ' ') return 0;
  return i + 1;
}

// Whether text, cut off at its end, may be the start of a quote mark.
bool MayBeginQuoteMark(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t letters = i;
  while (i < text.size() && i - letters < 5 && IsAsciiLetter(text[i])) ++i;
  if (i == text.size()) return true;
  if (text[i] != '>') return false;
  while (i < text.size() && text[i] == '>') ++i;
  return i == text.size();
}

// The length of the quote prefix of line: its quote marks one after the
// other, as a quote of a quote has them ("> > ", " AB> CD> ").
std::size_t QuotePrefixLength(std::string_view line) {
  std::size_t length = 0;
  while (const std::size_t mark = QuoteMarkLength(line.substr(length))) length += mark;
  return length;
}

using platform::kTaglineLead;

// Where the text of a tagline line begins (after its quote prefix and
// "... "), npos when the line is no tagline line.
std::size_t TaglineTextStart(std::string_view line) {
  const std::size_t p = line.starts_with(kTaglineLead) ? 0 : QuotePrefixLength(line);
  return line.substr(p).starts_with(kTaglineLead) ? p : std::string_view::npos;
}

enum class TaglineLineHint { kNo, kMaybe, kYes };

// What the first bytes of a line (CRs left out) tell about it.
TaglineLineHint ClassifyHead(std::string_view head) {
  if (TaglineTextStart(head) != std::string_view::npos) return TaglineLineHint::kYes;
  const std::size_t p = QuotePrefixLength(head);
  const std::string_view rest = head.substr(p);
  return kTaglineLead.starts_with(rest) || MayBeginQuoteMark(rest) ? TaglineLineHint::kMaybe : TaglineLineHint::kNo;
}

// The taglines of a message, fed its bytes in pieces of any size: each
// line is classified from its start, and only one that is (or may still
// be) a tagline line is held.
// Whether the wrap broke a tagline between the lines before and after
// rather than at a blank it dropped. Where no blank is in reach it breaks
// beside a wide character, as late as it can: the line before then holds
// no blank after its first text (blanks before it are no place to break),
// and what follows up to the next place to break (after a wide first
// character, else before the next blank or wide one) would not have
// fitted; at the tagline's end, where the line end counts a column, it
// would have made 75. Such lines join without a blank. Bytes that are not
// UTF-8 hold no wide character.
bool BrokenBesideWide(std::string_view before, std::string_view after) {
  const std::size_t text = before.find_first_not_of(" \t");
  if (text == std::string_view::npos || after.empty() || before.find_first_of(" \t", text) != std::string_view::npos) {
    return false;
  }
  if (!platform::IsValidUtf8(before) || !platform::IsValidUtf8(after)) return false;
  std::size_t col = 0;
  bool last_wide = false;
  for (std::size_t i = 0; i < before.size();) {
    const platform::TextStep step = platform::StepText(before, true, i, col);
    col += step.columns;
    last_wide = step.wide;
    i = step.end;
  }
  bool first_wide = false;
  bool to_the_end = true;
  for (std::size_t i = 0; i < after.size();) {
    const platform::TextStep step = platform::StepText(after, true, i, col);
    if (step.blank || (i > 0 && step.wide)) {
      to_the_end = false;
      break;
    }
    col += step.columns;
    i = step.end;
    if (step.wide) {  // the first character
      first_wide = true;
      to_the_end = i == after.size();
      break;
    }
  }
  return (last_wide || first_wide) && (col > platform::kWrapColumns || (to_the_end && col + 1 >= platform::kWrapColumns));
}

class MessageScanner {
 public:
  MessageScanner(std::function<void(std::string)> found, SkippedTagline skipped)
      : found_(std::move(found)), skipped_(std::move(skipped)) {}

  void Feed(std::string_view bytes) {
    if (text_done_) return;
    text_done_ = platform::CutAtCtrlZ(bytes);
    while (!bytes.empty()) {
      const std::size_t lf = bytes.find('\n');
      const std::string_view part = bytes.substr(0, lf);
      in_line_ = true;
      std::size_t i = 0;
      // An undecided line is looked at again after each piece of its head.
      while (mode_ == Mode::kUndecided && i < part.size()) {
        for (std::size_t room = kMessageHeadLimit - line_.size(); i < part.size() && room > 0; ++i) {
          if (part[i] == '\r') continue;
          line_ += part[i];
          --room;
        }
        Decide(false);
      }
      if (mode_ == Mode::kTagline) {
        for (; i < part.size(); ++i) {
          const char c = part[i];
          if (c == '\r') continue;
          if (line_.size() >= kLineHold && !IsPlain(c) && !line_text_held_) DropLeadingBlanks();
          if (line_.size() < kLineHold) {
            line_ += c;
          } else if (IsPlain(c)) {
            line_cut_ = true;
          } else {
            line_blanks_dropped_ = true;
          }
        }
      }
      if (lf == std::string_view::npos) break;
      EndLine();
      bytes.remove_prefix(lf + 1);
    }
  }

  void End() {
    if (in_line_) EndLine();
    FinishRun();
  }

 private:
  enum class Mode { kUndecided, kTagline, kSkip };

  void Decide(bool at_line_end) {
    const TaglineLineHint head = ClassifyHead(line_);
    if (head == TaglineLineHint::kYes) {
      mode_ = Mode::kTagline;
    } else if (head == TaglineLineHint::kNo || at_line_end || line_.size() >= kMessageHeadLimit) {
      mode_ = Mode::kSkip;
      line_.clear();
    }
  }

  // A full line whose text so far is blanks alone, and that starts a run or
  // continues one without text yet, lets those blanks go: they lead the
  // tagline, and the cleaning drops them anyway. Otherwise what it holds
  // stays for the rest of the line (line_text_held_), so it is looked at
  // once.
  void DropLeadingBlanks() {
    const std::size_t p = TaglineTextStart(line_);
    const std::size_t text = p + kTaglineLead.size();
    const bool continues = in_run_ && std::string_view(line_).substr(0, p) == prefix_;
    line_text_held_ = (continues && text_begin_ != std::string::npos) ||
                      std::any_of(line_.begin() + static_cast<std::ptrdiff_t>(text), line_.end(), IsPlain);
    if (!line_text_held_) line_.resize(text);
  }

  void EndLine() {
    if (mode_ == Mode::kUndecided) Decide(true);
    if (mode_ == Mode::kTagline) {
      const std::size_t p = TaglineTextStart(line_);
      const std::string_view prefix = std::string_view(line_).substr(0, p);
      const std::string_view text = std::string_view(line_).substr(p + kTaglineLead.size());
      if (!in_run_ || prefix != prefix_) {
        FinishRun();
        prefix_ = prefix;
        in_run_ = true;
        run_line_ = line_number_;
      } else if (over_) {
        // passed over to the run's end
      } else if (BrokenBesideWide(std::string_view(current_).substr(last_start_), text)) {
        joined_.push_back(current_.size());
      } else {
        current_ += ' ';
      }
      // Text beyond what a line holds, or after blanks that were let go,
      // makes the tagline longer than the limit.
      if (line_cut_ || (blanks_dropped_ && HasText(text))) {
        over_ = true;
        current_.clear();
        joined_.clear();
      }
      if (!over_) Hold(text);
      if (line_blanks_dropped_ && text_begin_ != std::string::npos) blanks_dropped_ = true;
    } else {
      FinishRun();
    }
    line_.clear();
    line_cut_ = false;
    line_blanks_dropped_ = false;
    line_text_held_ = false;
    mode_ = Mode::kUndecided;
    in_line_ = false;
    ++line_number_;
  }

  // Adds the text of a line to the run. The run's length is that from its
  // first text to its last; over the limit, the rest of the run is passed
  // over. Blanks at its ends beyond kRunHold go: those before its first
  // text as the cleaning drops them, those after its last are let go
  // (blanks_dropped_), as only the run's end can make them part of a
  // tagline within the limit.
  void Hold(std::string_view text) {
    last_start_ = current_.size();
    current_ += text;
    if (const auto first = std::find_if(text.begin(), text.end(), IsPlain); first != text.end()) {
      if (text_begin_ == std::string::npos) text_begin_ = last_start_ + static_cast<std::size_t>(first - text.begin());
      text_end_ = last_start_ + static_cast<std::size_t>(std::find_if(text.rbegin(), text.rend(), IsPlain).base() - text.begin());
      if (text_end_ - text_begin_ > kTaglineLimit) {
        over_ = true;
        current_.clear();
        joined_.clear();
        return;
      }
    }
    if (current_.size() <= kRunHold) return;
    const std::size_t lead = std::min(text_begin_, current_.size());
    current_.erase(0, lead);
    for (std::size_t& at : joined_) at -= std::min(at, lead);
    last_start_ -= std::min(last_start_, lead);
    if (text_begin_ != std::string::npos) {
      text_begin_ = 0;
      text_end_ -= lead;
    }
    if (current_.size() > kRunHold) {
      current_.resize(kRunHold);
      blanks_dropped_ = true;
    }
  }

  void FinishRun() {
    if (in_run_) {
      // The wrap reads the tagline as UTF-8 only when all of it is: one
      // that is not had no wide character to break beside, so a blank
      // was dropped at each of those breaks.
      if (!joined_.empty() && !platform::IsValidUtf8(current_)) {
        for (auto at = joined_.rbegin(); at != joined_.rend(); ++at) current_.insert(*at, 1, ' ');
      }
      std::string t = over_ ? std::string() : CleanTagline(current_);
      if (over_ || t.size() > kTaglineLimit) {
        if (skipped_) skipped_(run_line_);
      } else if (!t.empty()) {
        found_(std::move(t));
      }
    }
    in_run_ = false;
    over_ = false;
    text_begin_ = std::string::npos;
    text_end_ = 0;
    blanks_dropped_ = false;
    current_.clear();
    joined_.clear();
  }

  std::function<void(std::string)> found_;
  SkippedTagline skipped_;
  bool text_done_ = false;
  bool in_line_ = false;
  Mode mode_ = Mode::kUndecided;
  std::string line_;  // the current line so far (up to kLineHold), CRs left out
  bool line_cut_ = false;  // text of the line went past kLineHold
  bool line_blanks_dropped_ = false;  // and blanks of it
  bool line_text_held_ = false;  // the full line holds text, or follows it in its run
  std::int64_t line_number_ = 1;  // of the current line
  bool in_run_ = false;
  bool over_ = false;  // the run's text is longer than the limit
  std::int64_t run_line_ = 0;  // where the run began
  std::string prefix_;
  std::string current_;
  std::size_t text_begin_ = std::string::npos;  // in current_: the first byte of text (IsPlain)
  std::size_t text_end_ = 0;  // and just past the last
  bool blanks_dropped_ = false;  // blanks after current_ were let go
  std::size_t last_start_ = 0;  // where the text of the run's last line begins in current_
  std::vector<std::size_t> joined_;  // where lines of current_ joined without a blank
};

// A line of an input to import that runs on past a read block, held so
// that RecordJoin::Add reads it as it would read the whole line, in bounded
// memory: the blanks it begins with as one (so that it never looks like a
// "%" line), no more of a run of blanks than puts any text after it past
// kTaglineLimit, and nothing more once its text is past the limit.
class LongLine {
 public:
  void Append(std::string_view piece) {
    for (const char c : piece) {
      if (over_) return;
      if (!IsRecordBlank(c)) {
        if (text_ == std::string::npos) text_ = held_.size();
        held_ += c;
        blanks_ = 0;
        over_ = held_.size() - text_ > kTaglineLimit;
      } else if (text_ == std::string::npos ? held_.empty() : blanks_ <= kTaglineLimit) {
        held_ += c;
        ++blanks_;
      }
    }
  }
  std::string_view Line() const { return held_; }
  void Clear() {
    held_.clear();
    text_ = std::string::npos;
    blanks_ = 0;
    over_ = false;
  }

 private:
  std::string held_;
  std::size_t text_ = std::string::npos;  // where its text begins in held_
  std::size_t blanks_ = 0;  // blanks held after its last text
  bool over_ = false;
};

void PutTagline(Spool& out, std::string_view tagline) {
  if (tagline.empty()) return;
  out.Append(tagline);
  out.Append("\n");
}

// The taglines of an input to import, fed its bytes in pieces of any size.
// Which reading counts, records or lines, is known only at the input's end:
// until its first "%" line each line goes out as a tagline, and all of them
// are joined as the first record besides; that line then puts the first
// record in their place. Lines over the limit are named only once the
// lines are known to count.
class ImportReader {
 public:
  ImportReader(Spool& out, const CharsetLineScan& charset, const SkippedTagline& skipped)
      : out_(out), charset_(charset), skipped_(skipped) {}

  void Feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t lf = bytes.find('\n');
      if (lf == std::string_view::npos) {
        long_.Append(bytes);
        carried_ = true;
        return;
      }
      if (carried_) {
        long_.Append(bytes.substr(0, lf));
        Line(long_.Line());
        long_.Clear();
        carried_ = false;
      } else {
        Line(bytes.substr(0, lf));
      }
      bytes.remove_prefix(lf + 1);
    }
  }

  void End() {
    if (carried_) Line(long_.Line());
    if (records_) {
      EndRecord();
    } else {
      for (const std::int64_t line : skipped_lines_) Skip(line);
    }
  }

 private:
  void Line(std::string_view line) {
    ++number_;
    // The charset line is the input's first line; it is no tagline.
    if (number_ == 1 && charset_.Name()) return;
    if (IsRecordEnd(line)) {
      if (!records_) {
        records_ = true;
        out_ = Spool();
        skipped_lines_.clear();
      }
      EndRecord();
      return;
    }
    if (!records_) {
      single_.Clear();
      single_.Add(line);
      if (single_.Over()) {
        skipped_lines_.push_back(number_);
      } else {
        PutTagline(out_, single_.Tagline());
      }
    }
    record_.Add(line);
    if (record_line_ == 0 && record_.HasText()) record_line_ = number_;
  }

  void EndRecord() {
    if (record_.Over()) {
      Skip(record_line_);
    } else {
      PutTagline(out_, record_.Tagline());
    }
    record_.Clear();
    record_line_ = 0;
  }

  void Skip(std::int64_t line) const {
    if (skipped_) skipped_(line);
  }

  Spool& out_;
  const CharsetLineScan& charset_;
  const SkippedTagline& skipped_;
  LongLine long_;
  bool carried_ = false;  // long_ holds the start of the current line
  std::int64_t number_ = 0;  // of the last line read
  bool records_ = false;  // a "%" line was met
  RecordJoin single_;  // the current line, while lines count
  RecordJoin record_;  // the current record
  std::int64_t record_line_ = 0;  // its first line with text, 0 before it
  std::vector<std::int64_t> skipped_lines_;  // while lines count: each over the limit
};

// The taglines of a message, and with charset its charset.
Spool SpoolMessage(int fd, const std::string& name, std::string* charset, const SkippedTagline& skipped) {
  Spool out;
  MessageScanner scanner(
      [&](std::string t) {
        out.Append(t);
        out.Append("\n");
      },
      skipped);
  MessageCharsetScan charset_scan;
  ReadBlocks(fd, name, [&](std::string_view block) {
    scanner.Feed(block);
    if (charset != nullptr) charset_scan.Feed(block);
  });
  scanner.End();
  if (charset != nullptr) *charset = charset_scan.Charset();
  return out;
}

}  // namespace

std::vector<std::string> TaglinesInMessage(std::string_view bytes) {
  std::vector<std::string> found;
  MessageScanner scanner([&](std::string t) { found.push_back(std::move(t)); }, nullptr);
  scanner.Feed(bytes);
  scanner.End();
  return found;
}

Spool SpoolMessageTaglines(int fd, const std::string& name, const SkippedTagline& skipped) {
  return SpoolMessage(fd, name, nullptr, skipped);
}

Spool SpoolMessageTaglinesAndCharset(int fd, const std::string& name, std::string& charset,
                                     const SkippedTagline& skipped) {
  return SpoolMessage(fd, name, &charset, skipped);
}

Spool SpoolImportTaglinesAndCharset(int fd, const std::string& name, std::optional<std::string>& charset_line,
                                    const SkippedTagline& skipped) {
  Spool out;
  CharsetLineScan charset_scan;
  ImportReader reader(out, charset_scan, skipped);
  std::uint64_t read = 0;
  ReadBlocks(fd, name, [&](std::string_view block) {
    if (read < kBinaryCheckBytes && block.substr(0, kBinaryCheckBytes - read).find('\0') != std::string_view::npos) {
      platform::Fail(platform::Printable(name) + ": a binary file, not imported\n");
    }
    read += block.size();
    // Fed first, so that the first line's end finds it decided.
    charset_scan.Feed(block);
    reader.Feed(block);
  });
  reader.End();
  charset_line = charset_scan.Name();
  return out;
}

Spool SpoolImportTaglines(int fd, const std::string& name, const SkippedTagline& skipped) {
  std::optional<std::string> charset_line;
  return SpoolImportTaglinesAndCharset(fd, name, charset_line, skipped);
}

}  // namespace zarpo::taglines
