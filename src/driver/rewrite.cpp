// The message rewriting.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

namespace zarpo::driver {
namespace {


// The line wraps at 75 columns, the line end counted.
constexpr std::size_t kWrap = 75;

void AppendSegment(std::string& out, std::string_view segment) {
  out += "\n... ";
  const std::size_t at = out.size();
  out += segment;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '_') out[i] = ' ';
  }
}

// The message is read in blocks of this size, at any offset, so a message
// of any size is handled in the same small space.
constexpr std::size_t kBlock = std::size_t{1} << 17;
constexpr char kCtrlZ = '\x1a';

// The message's bytes from offset on, as many as fit in buffer; empty at
// its end.
std::string_view ReadAt(platform::TextReader& in, std::uint64_t offset, std::span<char> buffer,
                        const std::string& message_name) {
  const std::size_t got = in.ReadBytesAt(offset, buffer);
  if (in.Error()) platform::Fail(platform::SystemErrorLine(message_name, in.ErrorCode()));
  return {buffer.data(), got};
}

// Copies the message's bytes [from, to) to out as they are (to past the
// end: up to the end).
void CopyBytes(platform::TextReader& in, platform::TextWriter& out, std::uint64_t from, std::uint64_t to,
               const std::string& message_name) {
  std::vector<char> buffer(kBlock);
  while (from < to) {
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
    const std::string_view bytes = ReadAt(in, from, std::span(buffer.data(), most), message_name);
    if (bytes.empty()) return;
    out.WriteBytes(bytes);
    from += bytes.size();
  }
}

// The first LF of the text from offset on: where it stands and whether a
// CR comes right before it; or, when the text ends first (found false),
// where it ends.
struct LineEndAhead {
  bool found = false;
  std::uint64_t at = 0;
  bool after_cr = false;
};
LineEndAhead FindLineEnd(platform::TextReader& in, std::uint64_t offset, const std::string& message_name) {
  std::vector<char> buffer(kBlock);
  char before = '\0';
  for (;;) {
    const std::string_view block = ReadAt(in, offset, buffer, message_name);
    const std::string_view text = block.substr(0, block.find(kCtrlZ));
    if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos) {
      return {true, offset + nl, (nl > 0 ? text[nl - 1] : before) == '\r'};
    }
    if (text.size() < block.size() || block.empty()) return {false, offset + text.size(), false};
    before = block.back();
    offset += block.size();
  }
}

// What a line is, by its first characters (CRs dropped; its line end, when
// it comes among them, included); ended: the text ends right after them.
enum class LineKind { kOther, kTagline, kTear, kSignature };
LineKind KindOf(std::string_view head, bool ended, bool beforesig) {
  if (head == "... ") return LineKind::kTagline;
  if (head.starts_with("---") &&
      (head.size() == 3 ? ended : head.size() == 4 && (head[3] == ' ' || head[3] == '\n'))) {
    return LineKind::kTear;
  }
  if (beforesig && (head == "-- \n" || (head == "-- " && ended))) return LineKind::kSignature;
  return LineKind::kOther;
}

}  // namespace

std::string WrapTagline(std::string_view tagline) {
  std::string text(tagline.substr(0, tagline.find('\0')));
  if (text.empty() || text.back() != '\n') text += '\n';
  const bool utf8 = platform::IsValidUtf8(text);
  std::string out;
  std::size_t from = 0;  // where the rest begins
  for (;;) {
    // The highest blank at columns 0..75 of the rest (column 75 is the end
    // itself when the rest is exactly 75 wide), the highest place there
    // beside a wide character, and the rest's width, as far as it matters.
    std::size_t blank = std::string::npos;
    std::size_t beside_wide = std::string::npos;
    bool after_wide = false;
    std::size_t col = 0;
    std::size_t i = from;
    while (i < text.size() && col <= kWrap) {
      const platform::TextStep step = platform::StepText(text, utf8, i, col);
      if (step.blank) blank = i;
      if (i > from && (step.wide || after_wide)) beside_wide = i;
      after_wide = step.wide;
      col += step.columns;
      i = step.end;
    }
    if (i == text.size() && col < kWrap) break;  // the rest fits
    if (blank == std::string::npos && beside_wide != std::string::npos) {
      AppendSegment(out, std::string_view(text).substr(from, beside_wide - from));
      from = beside_wide;
      continue;
    }
    // Nothing there: break at the first place after it, or write the rest
    // whole; a word is never split.
    while (blank == std::string::npos && i < text.size()) {
      const platform::TextStep step = platform::StepText(text, utf8, i, col);
      if (step.blank) {
        blank = i;
      } else if (step.wide || after_wide) {
        beside_wide = i;
        break;
      }
      after_wide = step.wide;
      col += step.columns;
      i = step.end;
    }
    if (blank == std::string::npos && beside_wide == std::string::npos) break;
    if (blank == std::string::npos) {
      AppendSegment(out, std::string_view(text).substr(from, beside_wide - from));
      from = beside_wide;
      continue;
    }
    AppendSegment(out, std::string_view(text).substr(from, blank - from));
    from = blank + 1;  // the blank (or tab) goes
  }
  AppendSegment(out, std::string_view(text).substr(from));
  return out;
}

void WriteTaglineBlock(platform::TextWriter& out, const InsertionPoint& at, const RunOptions& options,
                       std::string_view tagline) {
  // The block stands as it does after a complete line.
  if (at.stop == CopyStop::kEnd && at.unended_last_line) out.Write("\n");
  if (options.timed) out.Write("~~\n");
  if (options.addblank) out.Write("\n");
  out.Write(WrapTagline(tagline));
}

InsertionPoint CopyToInsertionPoint(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                                    const std::string& message_name) {
  InsertionPoint point;
  if (options.handled) return point;
  std::vector<char> buffer(kBlock);
  std::uint64_t block_at = 0;  // the raw offset of the block's first byte
  std::string_view block;
  std::uint64_t written = 0;  // the bytes already copied to out
  // Copies the bytes up to `to`; those before the block are read again (a
  // line's first characters after a long run of CRs).
  const auto copy_to = [&](std::uint64_t to) {
    if (written < block_at && written < to) {
      const std::uint64_t upto = std::min(to, block_at);
      CopyBytes(in, out, written, upto, message_name);
      written = upto;
    }
    if (written < to) {
      out.WriteBytes(block.substr(static_cast<std::size_t>(written - block_at), static_cast<std::size_t>(to - written)));
      written = to;
    }
  };

  std::uint64_t line_at = 0;  // where the current line begins
  char head[4] = {};          // its first characters, while they decide
  std::size_t head_size = 0;
  bool in_head = true;        // they are still being read
  bool first_end_known = false;
  platform::TextReader::LineEnd first_end = platform::TextReader::LineEnd::kLf;
  char before = '\0';  // the byte before the block
  LineKind kind = LineKind::kOther;
  bool text_ended = false;
  while (kind == LineKind::kOther && !text_ended) {
    block_at += block.size();
    if (!block.empty()) before = block.back();
    block = ReadAt(in, block_at, buffer, message_name);
    const std::size_t z = block.find(kCtrlZ);
    const std::string_view text = block.substr(0, z);
    text_ended = z != std::string_view::npos || block.empty();
    // A line end at i: notes the text's first, and where the next line begins.
    const auto line_end = [&](std::size_t i) {
      if (!first_end_known) {
        first_end_known = true;
        const bool crlf = (i > 0 ? text[i - 1] : before) == '\r';
        first_end = crlf ? platform::TextReader::LineEnd::kCrLf : platform::TextReader::LineEnd::kLf;
      }
      line_at = block_at + i + 1;
    };
    std::size_t i = 0;
    while (i < text.size() && kind == LineKind::kOther) {
      if (!in_head) {
        const std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) {
          i = text.size();
          break;
        }
        line_end(nl);
        i = nl + 1;
        in_head = true;
        head_size = 0;
        continue;
      }
      const char c = text[i++];
      if (c == '\r') continue;
      head[head_size++] = c;
      if (c != '\n' && head_size < 4) continue;
      kind = KindOf(std::string_view(head, head_size), false, options.beforesig);
      if (kind != LineKind::kOther) break;
      if (c == '\n') {
        line_end(i - 1);
        head_size = 0;
      } else {
        in_head = false;
      }
    }
    if (kind == LineKind::kOther && text_ended && in_head && head_size > 0) {
      kind = KindOf(std::string_view(head, head_size), true, options.beforesig);
    }
    if (kind == LineKind::kOther) {
      copy_to(text_ended ? block_at + text.size() : in_head ? line_at : block_at + block.size());
      if (text_ended) {
        point.at = block_at + text.size();
        point.unended_last_line = !in_head || head_size > 0;
      }
    }
  }
  if (kind != LineKind::kOther) {
    copy_to(line_at);
    point.at = line_at;
    point.stop = kind == LineKind::kTagline ? CopyStop::kTaglineLine
                 : kind == LineKind::kTear  ? CopyStop::kTearLine
                                            : CopyStop::kSignature;
  }
  if (point.stop != CopyStop::kTaglineLine) {
    // The line where the block goes may hold the text's first line end.
    const LineEndAhead ahead = point.stop == CopyStop::kEnd ? LineEndAhead{} : FindLineEnd(in, point.at, message_name);
    if (!first_end_known && ahead.found && ahead.after_cr) first_end = platform::TextReader::LineEnd::kCrLf;
    if (point.stop == CopyStop::kTearLine) {
      // A tear line at the end of the text has no line end to keep.
      point.line_end = !ahead.found ? "" : ahead.after_cr ? "\r\n" : "\n";
      point.after_line = ahead.found ? ahead.at + 1 : ahead.at;
    }
    out.SetLineEnd(first_end);
  }
  return point;
}

void CopyRest(platform::TextReader& in, platform::TextWriter& out, const InsertionPoint& from, const char* tearline,
              const std::string& message_name) {
  std::uint64_t at = from.at;
  if (from.stop == CopyStop::kTearLine && tearline != nullptr) {
    out.WriteBytes("--- ");
    out.WriteBytes(tearline);
    out.WriteBytes(from.line_end);
    at = from.after_line;
  }
  CopyBytes(in, out, at, UINT64_MAX, message_name);
}

}  // namespace zarpo::driver
