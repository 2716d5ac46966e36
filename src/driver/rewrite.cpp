// The message rewriting.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/driver.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "taglines/charsets.h"
#include "taglines/incoming.h"

namespace zarpo::driver {
namespace {

using platform::kTaglineLead;
using platform::kWrapColumns;

void AppendSegment(std::string& out, std::string_view segment) {
  out += '\n';
  out += kTaglineLead;
  const std::size_t at = out.size();
  out += segment;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '_') out[i] = ' ';
  }
}

// The message's bytes as they are, read at any offset through one buffer
// (allocated when first needed), so a message of any size is handled in the
// same small space.
class MessageBytes {
 public:
  MessageBytes(platform::TextReader& in, const std::string& message_name) : in_(in), name_(message_name) {}

  // The bytes from offset on, as many as the buffer holds (at most most);
  // empty at the end.
  std::string_view At(std::uint64_t offset, std::size_t most = SIZE_MAX) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
    const std::size_t got = in_.ReadBytesAt(offset, std::span(buffer_.get(), std::min(most, kBlock)));
    if (in_.Error()) platform::Fail(platform::SystemErrorLine(name_, in_.ErrorCode()));
    return {buffer_.get(), got};
  }

  // Hands the bytes [from, to) (to past the end: up to the end) to take,
  // a buffer's worth at a time.
  template <class Take>
  void Each(std::uint64_t from, std::uint64_t to, Take&& take) {
    while (from < to) {
      const std::string_view bytes = At(from, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - from)));
      if (bytes.empty()) return;
      take(bytes);
      from += bytes.size();
    }
  }

  // Copies the bytes [from, to) to out (to past the end: up to the end):
  // from the text reader's block while they are still there, else read
  // again.
  void Copy(platform::TextWriter& out, std::uint64_t from, std::uint64_t to) {
    if (const std::string_view held = in_.BlockBytes(from, to); !held.empty()) {
      out.WriteBytes(held);
      return;
    }
    Each(from, to, [&](std::string_view bytes) { out.WriteBytes(bytes); });
  }

  // The first LF of the text from offset on: where it stands and whether a
  // CR comes right before it; or, when the text ends first (found false),
  // where it ends.
  struct LineEndAhead {
    bool found = false;
    std::uint64_t at = 0;
    bool after_cr = false;
  };
  LineEndAhead LineEndFrom(std::uint64_t offset) {
    char before = '\0';
    for (;;) {
      const std::string_view block = At(offset);
      std::string_view text = block;
      const bool text_ends = platform::CutAtCtrlZ(text);
      if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos) {
        return {true, offset + nl, (nl > 0 ? text[nl - 1] : before) == '\r'};
      }
      if (text_ends || block.empty()) return {false, offset + text.size(), false};
      before = block.back();
      offset += block.size();
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 17;
  platform::TextReader& in_;
  const std::string& name_;
  std::unique_ptr<char[]> buffer_;
};

// What a line is, by its first characters (CRs dropped; its line end, when
// it comes among them, included); ended: the text ends right after them.
enum class LineKind { kOther, kTagline, kTear, kSignature };
LineKind KindOf(std::string_view head, bool ended, bool beforesig) {
  if (head == kTaglineLead) return LineKind::kTagline;
  if (head.starts_with("---") &&
      (head.size() == 3 ? ended : head.size() == 4 && (head[3] == ' ' || head[3] == '\n'))) {
    return LineKind::kTear;
  }
  if (beforesig && (head == "-- \n" || (head == "-- " && ended))) return LineKind::kSignature;
  return LineKind::kOther;
}

// What a block writes above its tagline takes at most this many bytes
// ("~~" and two empty lines, with CR LF).
constexpr std::uint64_t kMostAboveTagline = 8;

// Where the old block begins whose tagline lines begin at lines_at: with
// what a block writes before them, each line as a block writes it (a LF or
// CR LF line end), when it stands there: the block's own empty line; above
// it /addblank's, taken only when this run writes one too or a "~~" line
// stands above it (else it may be the message's own, which stays); and
// /timed's "~~" line.
std::uint64_t OldBlockStart(MessageBytes& bytes, std::uint64_t lines_at, bool addblank) {
  // One byte more shows that the first of them begins a line.
  const std::uint64_t from = lines_at - std::min(lines_at, kMostAboveTagline + 1);
  const std::string before(bytes.At(from, static_cast<std::size_t>(lines_at - from)));
  // Moves end back over the line text when a whole line holds it there.
  const auto take = [&](std::string_view text, std::size_t& end) {
    for (const std::string_view line_end : {std::string_view("\r\n"), std::string_view("\n")}) {
      const std::size_t size = text.size() + line_end.size();
      if (end < size) continue;
      const std::size_t begin = end - size;
      const std::string_view line = std::string_view(before).substr(begin, size);
      if (!line.starts_with(text) || !line.ends_with(line_end)) continue;
      if (begin == 0 ? from != 0 : before[begin - 1] != '\n') continue;
      end = begin;
      return true;
    }
    return false;
  };
  std::size_t end = before.size();
  if (!take("", end)) return lines_at;
  if (std::size_t second = end; take("", second)) {
    std::size_t above = second;
    if (addblank || take("~~", above)) end = second;
  }
  take("~~", end);
  return from + end;
}

}  // namespace

std::string WrapTagline(std::string_view tagline) { return WrapTagline(tagline, {}); }

std::string WrapTagline(std::string_view tagline, std::string_view charset) {
  std::string text(tagline.substr(0, tagline.find('\0')));
  if (text.ends_with('\n')) text.pop_back();
  // Blanks at the end would end the last line in a blank (a soft line break
  // to format=flowed mail) or stand on a line of their own.
  while (text.ends_with(' ') || text.ends_with('\t')) text.pop_back();
  if (text.empty()) return {};  // nothing to show: no line at all
  text += '\n';
  // Bytes that are not UTF-8 count one column each whatever they claim (a
  // kludge may say UTF-8 of a line that is not).
  const bool utf8 = platform::CountsAsUtf8(text, charset);
  const std::size_t line_end = text.size() - 1;
  std::string out;
  std::size_t from = 0;  // where the rest begins
  for (;;) {
    // The highest blank at columns 0..75 of the rest (column 75 is the end
    // itself when the rest is exactly 75 wide) and where its run of blanks
    // begins, and the highest place there beside a wide character; with
    // neither, the first of them after column 75. A place to break at has
    // text before it on its line (leading blanks are no place), and the
    // line end is none either: either would leave a line of "... " alone.
    std::size_t blank = std::string::npos;
    std::size_t blank_run = std::string::npos;
    std::size_t beside_wide = std::string::npos;
    std::size_t run = std::string::npos;  // the run of blanks the last step is in
    bool text_seen = false;
    bool after_wide = false;
    std::size_t col = 0;
    std::size_t i = from;
    while (i < text.size()) {
      if (col > kWrapColumns && (blank != std::string::npos || beside_wide != std::string::npos)) break;
      const platform::TextStep step = platform::StepText(text, utf8, i, col);
      if (step.blank) {
        if (run == std::string::npos) run = i;
        if (text_seen) {
          blank = i;
          blank_run = run;
        }
      } else {
        run = std::string::npos;
        if (text_seen && i < line_end && (step.wide || after_wide)) beside_wide = i;
        text_seen = true;
      }
      after_wide = step.wide;
      col += step.columns;
      i = step.end;
    }
    if (i == text.size() && col < kWrapColumns) break;  // the rest fits
    // A word is never split: with no place at all the rest goes whole.
    if (blank == std::string::npos && beside_wide == std::string::npos) break;
    if (blank == std::string::npos) {
      AppendSegment(out, std::string_view(text).substr(from, beside_wide - from));
      from = beside_wide;
      continue;
    }
    // The blanks at the break go, those before it and those after.
    AppendSegment(out, std::string_view(text).substr(from, blank_run - from));
    for (from = blank;;) {
      const platform::TextStep step = platform::StepText(text, utf8, from, 0);
      if (!step.blank) break;
      from = step.end;
    }
  }
  AppendSegment(out, std::string_view(text).substr(from));
  return out;
}

void WriteTaglineBlock(platform::TextWriter& out, const InsertionPoint& at, const RunOptions& options,
                       std::string_view tagline, std::string_view charset) {
  const std::string wrapped = WrapTagline(tagline, charset);
  if (wrapped.empty()) return;  // a blank tagline puts nothing in
  // The block stands as it does after a complete line.
  if (at.stop == CopyStop::kEnd && at.unended_last_line) out.Write("\n");
  if (options.timed) out.Write("~~\n");
  if (options.addblank) out.Write("\n");
  out.Write(wrapped);
}

std::string MessageCharset(platform::TextReader& in, const InsertionPoint& at, const std::string& message_name) {
  MessageBytes bytes(in, message_name);
  taglines::MessageCharsetScan scan;
  const auto feed = [&](std::string_view block) { scan.Feed(block); };
  // The kludge counts only before the insertion point.
  bytes.Each(0, at.at, feed);
  scan.EndKludges();
  bytes.Each(at.at, UINT64_MAX, feed);
  return scan.Charset();
}

InsertionPoint CopyToInsertionPoint(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                                    const std::string& message_name) {
  InsertionPoint point;
  const auto fail_on_error = [&] {
    if (in.Error()) platform::Fail(platform::SystemErrorLine(message_name, in.ErrorCode()));
  };
  // The text reads find the lines (the text ends at the first Ctrl-Z, CRs
  // are no characters); the copy is made from the bytes they were read from.
  // Runs of whole lines that cannot matter come in bulk with their bytes,
  // which go out as they are; a line that begins with one of these bytes is
  // looked at by its first four characters, and its bytes are read again
  // when it turns out to be an ordinary line.
  MessageBytes bytes(in, message_name);
  std::uint64_t written = 0;  // the bytes already copied to out
  const auto copy_to = [&](std::uint64_t to) {
    bytes.Copy(out, written, to);
    written = std::max(written, to);
  };
  // The first bytes of the lines that may be one of the kinds (CRs count no
  // characters, so a line that begins with one is looked at too).
  constexpr std::string_view kMayMatter = ".-\r";
  LineKind kind = LineKind::kOther;
  std::uint64_t line_at = 0;  // where the line being looked at begins
  // Under again: where the run of tagline lines being read began, and where
  // it ends when the text ends with it (CRs after its last line end are no
  // line, and stay after the new block).
  std::optional<std::uint64_t> lines_at;
  std::optional<std::uint64_t> lines_end;
  for (;;) {
    const std::uint64_t run_at = in.Offset();
    const std::string_view run = in.TakeLines(platform::TextReader::kWholeLine, UINT64_MAX, kMayMatter).raw;
    if (!run.empty()) {
      if (lines_at) {  // other lines follow the tagline lines
        kind = LineKind::kOther;
        break;
      }
      // Under again the last bytes before the next line may be what an old
      // block writes above its tagline: they wait until that line shows.
      const std::uint64_t end = run_at + run.size();
      const std::uint64_t now = options.again ? end - std::min(end, kMostAboveTagline) : end;
      copy_to(std::min(run_at, now));
      if (now > run_at) {
        out.WriteBytes(run.substr(0, static_cast<std::size_t>(now - run_at)));
        written = now;
      }
    }
    line_at = in.Offset();
    char head[4];
    const std::size_t got = in.ReadPiece(head);
    fail_on_error();
    if (got == 0) {  // the end of the text, after a line end
      lines_end = line_at;
      break;
    }
    const bool ended = in.Eof();
    kind = KindOf(std::string_view(head, got), ended, options.beforesig);
    if (kind == LineKind::kTagline && options.again) {
      if (!lines_at) lines_at = line_at;
      if (!ended) {
        in.SkipPiece(platform::TextReader::kWholeLine);  // the rest of the line
        fail_on_error();
      }
      if (in.Eof()) {
        lines_end = in.TextEnd();
        break;
      }
      continue;
    }
    if (kind != LineKind::kOther || lines_at) break;
    if (ended) {
      point.unended_last_line = head[got - 1] != '\n';
      break;
    }
    if (head[got - 1] != '\n') {
      in.SkipPiece(platform::TextReader::kWholeLine);  // the rest of the line
      fail_on_error();
      if (in.Eof()) {
        point.unended_last_line = true;
        break;
      }
    }
  }
  if (lines_at) {
    if (lines_end || kind == LineKind::kTear || kind == LineKind::kSignature) {
      // The old block stands right in front of the insertion point.
      point.replaces = true;
      point.old_lines = *lines_at;
      if (lines_end) kind = LineKind::kOther;
    } else {
      // The tagline lines stand elsewhere: the message keeps them.
      kind = LineKind::kTagline;
      line_at = *lines_at;
    }
  }
  if (kind == LineKind::kOther) {
    point.at = point.replaces ? *lines_end : in.TextEnd();
  } else {
    point.at = line_at;
    point.stop = kind == LineKind::kTagline ? CopyStop::kTaglineLine
                 : kind == LineKind::kTear  ? CopyStop::kTearLine
                                            : CopyStop::kSignature;
  }
  point.block = point.at;
  if (point.replaces) {
    point.block = OldBlockStart(bytes, point.old_lines, options.addblank);
    point.unended_last_line = false;  // what comes before the block ends its line
  }
  copy_to(point.block);
  if (point.stop == CopyStop::kTaglineLine) return point;
  const MessageBytes::LineEndAhead first = bytes.LineEndFrom(0);
  out.SetLineEnd(first.found && first.after_cr ? platform::TextReader::LineEnd::kCrLf
                                               : platform::TextReader::LineEnd::kLf);
  if (point.stop == CopyStop::kTearLine) {
    // A tear line at the end of the text has no line end to keep.
    const MessageBytes::LineEndAhead ahead = bytes.LineEndFrom(point.at);
    point.line_end = !ahead.found ? "" : ahead.after_cr ? "\r\n" : "\n";
    point.after_line = ahead.found ? ahead.at + 1 : ahead.at;
  }
  return point;
}

std::string OldTagline(platform::TextReader& in, const InsertionPoint& at, const std::string& message_name) {
  if (!at.replaces || at.at - at.old_lines > 4 * taglines::kTaglineLimit) return {};
  MessageBytes bytes(in, message_name);
  std::string lines;
  bytes.Each(at.old_lines, at.at, [&](std::string_view block) { lines += block; });
  std::vector<std::string> taglines = taglines::TaglinesInMessage(lines);
  return taglines.empty() ? std::string() : std::move(taglines.front());
}

void CopyRest(platform::TextReader& in, platform::TextWriter& out, const InsertionPoint& from, const char* tearline,
              const std::string& message_name) {
  std::uint64_t at = from.at;
  if (from.stop == CopyStop::kTearLine && tearline != nullptr) {
    out.WriteBytes("--- ");
    out.WriteBytes(platform::BlankControls(tearline));  // one line, and nothing for the terminal to act on
    out.WriteBytes(from.line_end);
    at = from.after_line;
  }
  MessageBytes(in, message_name).Copy(out, at, UINT64_MAX);
}

}  // namespace zarpo::driver
