// Taglines coming in from outside: those a message carries, and those of a
// file to import (fortune format, or one tagline a line). Both are read as
// a stream, in bounded memory, and spooled.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "taglines/taglines.h"

namespace zarpo::taglines {
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kInputBlock = std::size_t{1} << 16;

// Calls f(block) for each block read from fd until its end.
template <class F>
void ReadBlocks(int fd, const std::string& name, F&& f) {
  std::unique_ptr<char[]> block(new char[kInputBlock]);
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), kInputBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) platform::Fail(platform::SystemErrorLine(name, errno));
    if (n == 0) return;
    f(std::string_view(block.get(), static_cast<std::size_t>(n)));
  }
}

using platform::IsAsciiLetter;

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

constexpr std::string_view kTaglineLead = "... ";

// Where the text of a tagline line begins (after its quote prefix and
// "... "), npos when the line is no tagline line.
std::size_t TaglineTextStart(std::string_view line) {
  const std::size_t p = line.starts_with(kTaglineLead) ? 0 : QuotePrefixLength(line);
  return line.substr(p).starts_with(kTaglineLead) ? p : std::string_view::npos;
}

enum class Head { kNo, kMaybe, kYes };

// What the first bytes of a line (CRs left out) tell about it.
Head ClassifyHead(std::string_view head) {
  if (TaglineTextStart(head) != std::string_view::npos) return Head::kYes;
  const std::size_t p = QuotePrefixLength(head);
  const std::string_view rest = head.substr(p);
  return kTaglineLead.starts_with(rest) || MayBeginQuoteMark(rest) ? Head::kMaybe : Head::kNo;
}

// The taglines of a message, fed its bytes in pieces of any size: each
// line is classified from its start, and only one that is (or may still
// be) a tagline line is held.
// Whether the wrap broke a tagline between the lines before and after
// rather than at a blank it dropped. Where no blank is in reach it breaks
// beside a wide character, as late as it can: the line before then holds
// no blank, and what follows up to the next place to break (after a wide
// first character, else before the next blank or wide one) would not have
// fitted; at the tagline's end, where the line end counts a column, it
// would have made 75. Such lines join without a blank. Bytes that are not
// UTF-8 hold no wide character.
bool BrokenBesideWide(std::string_view before, std::string_view after) {
  constexpr std::size_t kWrap = 75;
  if (before.empty() || after.empty() || before.find_first_of(" \t") != std::string_view::npos) return false;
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
  return (last_wide || first_wide) && (col > kWrap || (to_the_end && col + 1 >= kWrap));
}

class MessageScanner {
 public:
  explicit MessageScanner(std::function<void(std::string)> found) : found_(std::move(found)) {}

  void Feed(std::string_view bytes) {
    if (text_done_) return;
    if (const std::size_t z = bytes.find(kCtrlZ); z != std::string_view::npos) {
      bytes = bytes.substr(0, z);
      text_done_ = true;
    }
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
          if (part[i] != '\r') line_ += part[i];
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
    const Head head = ClassifyHead(line_);
    if (head == Head::kYes) {
      mode_ = Mode::kTagline;
    } else if (head == Head::kNo || at_line_end || line_.size() >= kMessageHeadLimit) {
      mode_ = Mode::kSkip;
      line_.clear();
    }
  }

  void EndLine() {
    if (mode_ == Mode::kUndecided) Decide(true);
    if (mode_ == Mode::kTagline) {
      const std::size_t p = TaglineTextStart(line_);
      const std::string_view prefix = std::string_view(line_).substr(0, p);
      const std::string_view text = std::string_view(line_).substr(p + kTaglineLead.size());
      if (in_run_ && prefix == prefix_) {
        if (BrokenBesideWide(last_line_, text)) {
          joined_.push_back(current_.size());
        } else {
          current_ += ' ';
        }
      } else {
        FinishRun();
        prefix_ = prefix;
        in_run_ = true;
      }
      current_ += text;
      last_line_ = text;
    } else {
      FinishRun();
    }
    line_.clear();
    mode_ = Mode::kUndecided;
    in_line_ = false;
  }

  void FinishRun() {
    if (in_run_) {
      // The wrap reads the tagline as UTF-8 only when all of it is: one
      // that is not had no wide character to break beside, so a blank
      // was dropped at each of those breaks.
      if (!joined_.empty() && !platform::IsValidUtf8(current_)) {
        for (auto at = joined_.rbegin(); at != joined_.rend(); ++at) current_.insert(*at, 1, ' ');
      }
      std::string t = CleanTagline(current_);
      if (!t.empty()) found_(std::move(t));
    }
    in_run_ = false;
    current_.clear();
    joined_.clear();
  }

  std::function<void(std::string)> found_;
  bool text_done_ = false;
  bool in_line_ = false;
  Mode mode_ = Mode::kUndecided;
  std::string line_;  // the current line so far, CRs left out
  bool in_run_ = false;
  std::string prefix_;
  std::string current_;
  std::string last_line_;  // the text of the run's last line
  std::vector<std::size_t> joined_;  // where lines of current_ joined without a blank
};

// The first reading of an input to import: its lines cleaned (control
// bytes as blanks, blanks at both ends dropped), each non-empty one
// followed by a LF, and an empty line where a "%" line ends a record.
class ImportLines {
 public:
  explicit ImportLines(Spool& out) : out_(out) {}

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (head_ == Head::kText && IsPlain(c)) {
        // A run of bytes that go as they are, in one piece, the blanks
        // between its words too; blanks after its last word are left to
        // Put, as they may end the line.
        std::size_t end = i + 1;
        for (std::size_t at = end; at < bytes.size(); ++at) {
          if (IsPlain(bytes[at])) {
            end = at + 1;
          } else if (bytes[at] != ' ') {
            break;
          }
        }
        PutRun(bytes.substr(i, end - i));
        i = end - 1;
        continue;
      }
      if (c == '\n') {
        EndLine();
        continue;
      }
      if (head_ == Head::kStart && c == '%') {
        head_ = Head::kPercent;
        continue;
      }
      if (head_ == Head::kPercent && c == '\r') {
        head_ = Head::kPercentCr;
        continue;
      }
      if (head_ == Head::kPercent || head_ == Head::kPercentCr) {
        Put('%');
        if (head_ == Head::kPercentCr) Put(' ');
      }
      head_ = Head::kText;
      // Tabs become blanks here too.
      Put(c == '\t' || platform::IsControlByte(c) ? ' ' : c);
    }
    if (buffer_.size() >= kInputBlock) Flush();
  }

  // True when a "%" line was met.
  bool End() {
    if (head_ != Head::kStart || started_) EndLine();
    Flush();
    return fortune_;
  }

 private:
  enum class Head { kStart, kPercent, kPercentCr, kText };

  static bool IsPlain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
  }

  void Put(char c) {
    if (c == ' ') {
      if (started_) ++blanks_;
      return;
    }
    PutRun(std::string_view(&c, 1));
  }

  // Bytes that are neither blanks nor control bytes, after the blanks seen
  // before them.
  void PutRun(std::string_view run) {
    for (; blanks_ > 0; --blanks_) {
      buffer_ += ' ';
      if (buffer_.size() >= kInputBlock) Flush();
    }
    buffer_.append(run);
    started_ = true;
  }

  void EndLine() {
    if (head_ == Head::kPercent || head_ == Head::kPercentCr) {
      buffer_ += '\n';  // cleaned lines are never empty: this marks the record's end
      fortune_ = true;
    } else if (started_) {
      buffer_ += '\n';
    }
    head_ = Head::kStart;
    started_ = false;
    blanks_ = 0;
  }

  void Flush() {
    out_.Append(buffer_);
    buffer_.clear();
  }

  Spool& out_;
  std::string buffer_;
  Head head_ = Head::kStart;
  bool started_ = false;
  std::uint64_t blanks_ = 0;  // blanks seen after the text so far, not yet put
  bool fortune_ = false;
};

void PutTagline(Spool& out, std::string_view text) {
  const std::string t = CleanTagline(text);
  if (t.empty()) return;
  out.Append(t);
  out.Append("\n");
}

// The taglines of a message, and with charset its charset.
Spool SpoolMessage(int fd, const std::string& name, std::string* charset) {
  Spool out;
  MessageScanner scanner([&](std::string t) {
    out.Append(t);
    out.Append("\n");
  });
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
  MessageScanner scanner([&](std::string t) { found.push_back(std::move(t)); });
  scanner.Feed(bytes);
  scanner.End();
  return found;
}

Spool SpoolMessageTaglines(int fd, const std::string& name) { return SpoolMessage(fd, name, nullptr); }

Spool SpoolMessageTaglinesAndCharset(int fd, const std::string& name, std::string& charset) {
  return SpoolMessage(fd, name, &charset);
}


Spool SpoolImportTaglinesAndCharset(int fd, const std::string& name, std::optional<std::string>& charset_line) {
  Spool lines;
  ImportLines first(lines);
  CharsetLineScan charset_scan;
  ReadBlocks(fd, name, [&](std::string_view block) {
    first.Feed(block);
    charset_scan.Feed(block);
  });
  const bool fortune = first.End();
  charset_line = charset_scan.Name();

  Spool out;
  SpoolLines in(lines);
  std::string record;
  std::string_view line;
  // The charset line is the first cleaned line: it begins with a letter.
  if (charset_line) in.Next(line);
  while (in.Next(line)) {
    if (!fortune) {
      PutTagline(out, line);
      continue;
    }
    if (line.empty()) {
      PutTagline(out, record);
      record.clear();
      continue;
    }
    if (!record.empty()) record += ' ';
    record += line;
  }
  PutTagline(out, record);
  return out;
}

Spool SpoolImportTaglines(int fd, const std::string& name) {
  std::optional<std::string> charset_line;
  return SpoolImportTaglinesAndCharset(fd, name, charset_line);
}

}  // namespace zarpo::taglines
