// The message rewriting.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

namespace zarpo::driver {
namespace {

// Both tests look at the first piece of a line, which holds at least the
// first four characters of a line that has them.
bool IsTaglineLine(std::string_view piece) { return piece.size() >= 4 && piece.starts_with("... "); }

bool IsTearLine(std::string_view piece) {
  return piece.size() >= 4 && piece.starts_with("---") && (piece[3] == ' ' || piece[3] == '\n');
}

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

// The next piece of the message; notes in line_start whether the one after
// it begins a line.
std::string_view NextPiece(platform::TextReader& in, std::span<char> buffer, bool& line_start,
                           const std::string& message_name) {
  const std::size_t got = in.ReadPiece(buffer);
  if (in.Error()) platform::Fail(platform::SystemErrorLine(message_name, in.ErrorCode()));
  const std::string_view piece(buffer.data(), got);
  line_start = got > 0 && piece.back() == '\n';
  return piece;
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

void WriteTaglineBlock(platform::TextWriter& out, const RunOptions& options, std::string_view tagline) {
  if (options.timed) out.Write("~~\n");
  if (options.addblank) out.Write("\n");
  out.Write(WrapTagline(tagline));
}

InsertionPoint CopyToInsertionPoint(platform::TextReader& in, platform::TextWriter& out, const RunOptions& options,
                                    const std::string& message_name) {
  out.SetLineEnd(in.FirstLineEnd());
  std::vector<char> buffer(kMessagePiece);
  bool line_start = true;  // the next piece begins a line
  for (;;) {
    // Whole lines that cannot be a tagline or a tear line (and, once the
    // tagline is handled, any whole lines) go straight through.
    if (line_start) {
      out.WriteRawText(in.TakeLines(platform::TextReader::kWholeLine, UINT64_MAX, options.handled ? "" : ".-\r").raw);
    }
    const bool begins_line = line_start;
    const std::string_view piece = NextPiece(in, buffer, line_start, message_name);
    if (piece.empty()) return {};
    if (begins_line && !options.handled) {
      if (IsTaglineLine(piece)) return {CopyStop::kTaglineLine, std::string(piece)};
      if (IsTearLine(piece)) return {CopyStop::kTearLine, std::string(piece)};
    }
    out.Write(piece);
  }
}

void CopyRest(platform::TextReader& in, platform::TextWriter& out, const InsertionPoint& from, const char* tearline,
              const std::string& message_name) {
  if (from.stop == CopyStop::kEnd) return;
  std::vector<char> buffer(kMessagePiece);
  bool line_start = from.line.back() == '\n';  // the next piece begins a line
  if (from.stop == CopyStop::kTearLine && tearline != nullptr) {
    out.Write("--- ");
    out.Write(tearline);
    out.Write("\n");
    while (!line_start && !NextPiece(in, buffer, line_start, message_name).empty()) {
    }
  } else {
    out.Write(from.line);
  }
  for (;;) {
    if (line_start) out.WriteRawText(in.TakeLines(platform::TextReader::kWholeLine, UINT64_MAX, "").raw);
    const std::string_view piece = NextPiece(in, buffer, line_start, message_name);
    if (piece.empty()) return;
    out.Write(piece);
  }
}

}  // namespace zarpo::driver
