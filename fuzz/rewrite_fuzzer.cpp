// The message rewriting (driver::CopyToInsertionPoint, WriteTaglineBlock,
// CopyRest, in a run's order) on an in-memory message, with a tagline and a
// TEARLINE value taken from the input and every option at random. The
// output, once its line ends are undone (CR LF, or LF when the message's
// first line end is a bare LF), must hold every line of the decoded message
// whole and in order with at most one tagline block added: before the first
// tear line (which /tear may replace), or at the end, or nowhere when a
// tagline line comes first. The wrapped tagline in the block is checked on
// its own: joined again it gives back the tagline, and it breaks only where
// the wrapping rule allows, counting columns (UTF-8 characters, wide ones
// twice, when the tagline is valid UTF-8; bytes otherwise).
//
// Input: [options] [tagline length] [tagline] [TEARLINE length] [TEARLINE] [message]
//   options bit 0 timed, 1 addblank, 2 tear, 3 TEARLINE set, 4 the tagline
//   ends with a line end, 5 pick, 6 sig, 7 noask; the tagline-handled flag
//   starts set when the tagline length is 255.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

using zarpo::fuzz::ByteSource;

constexpr std::size_t kWrap = 75;

bool StartsTaglineLine(std::string_view piece) { return piece.substr(0, 4) == "... "; }

bool StartsTearLine(std::string_view piece) {
  return piece.size() >= 4 && piece.substr(0, 3) == "---" && (piece[3] == ' ' || piece[3] == '\n');
}

// The message in whole lines, each with its line end when it has one.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    const std::size_t take = line_end == std::string_view::npos ? text.size() : line_end + 1;
    lines.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return lines;
}

// The inverse of the writer: every '\n' went out as CR LF (or as it was,
// with LF line ends), all else as it was.
std::string UndoLineEnds(std::string_view written, bool lf) {
  if (lf) return std::string(written);
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') {
      FUZZ_CHECK(!text.empty() && text.back() == '\r');
      text.back() = '\n';
    } else {
      text += written[i];
    }
  }
  return text;
}

// wrapped is "\n... segment" per segment; the segments, with the blanks at
// the breaks put back and the underscores restored, are the tagline up to
// its first NUL with a line end at the end.
void CheckWrapped(std::string_view tagline, std::string_view wrapped) {
  std::string text(tagline.substr(0, tagline.find('\0')));
  if (text.empty() || text.back() != '\n') text += '\n';
  const bool utf8 = zarpo::platform::IsValidUtf8(text);
  std::string_view lines = wrapped;
  std::size_t from = 0;  // byte offset of the rest in text
  for (;;) {
    // The rest's clusters, counted afresh from its start (tab stops are
    // the line's): where each begins, its column, and what it is.
    struct Place {
      std::size_t at, col;
      bool blank, wide;
    };
    std::vector<Place> places;
    std::size_t width = 0;
    for (std::size_t i = from; i < text.size();) {
      const zarpo::platform::TextStep step = zarpo::platform::StepText(text, utf8, i, width);
      FUZZ_CHECK(step.end > i && step.end <= text.size());
      places.push_back({i - from, width, step.blank, step.wide});
      width += step.columns;
      i = step.end;
    }
    const std::string_view rest = std::string_view(text).substr(from);
    // A place to break at: a blank, or the start of a cluster beside a wide
    // one (not the rest's first).
    const auto beside_wide = [&](std::size_t p) {
      return p > 0 && p < places.size() && (places[p].wide || places[p - 1].wide);
    };
    FUZZ_CHECK(lines.substr(0, 5) == "\n... ");
    lines.remove_prefix(5);
    const std::size_t next = lines.find('\n');
    FUZZ_CHECK(next != std::string_view::npos);
    const bool last = next + 1 == lines.size();
    const std::string_view segment = lines.substr(0, last ? next + 1 : next);
    FUZZ_CHECK(segment.size() <= rest.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
      FUZZ_CHECK(segment[i] == (rest[i] == '_' ? ' ' : rest[i]));
    }
    bool blank_in_reach = false;
    bool break_in_reach = false;
    bool any_break = false;
    for (std::size_t p = 0; p < places.size(); ++p) {
      const bool here = places[p].blank || beside_wide(p);
      any_break |= here;
      if (places[p].col <= kWrap) {
        blank_in_reach |= places[p].blank;
        break_in_reach |= here;
      }
    }
    if (last) {
      FUZZ_CHECK(segment.size() == rest.size());
      // What is left unbroken is short, or has no place to break at.
      FUZZ_CHECK(width < kWrap || !any_break);
      return;
    }
    // The segment ends where a cluster begins; a blank there is dropped.
    FUZZ_CHECK(width >= kWrap && segment.size() < rest.size());
    std::size_t p = 0;
    while (p < places.size() && places[p].at < segment.size()) ++p;
    FUZZ_CHECK(p < places.size() && places[p].at == segment.size());
    const Place& at = places[p];
    FUZZ_CHECK(at.blank || beside_wide(p));
    if (at.col <= kWrap) {
      // The last such place in reach: the last blank, or with none the
      // last place beside a wide cluster.
      FUZZ_CHECK(at.blank || !blank_in_reach);
      for (std::size_t q = p + 1; q < places.size() && places[q].col <= kWrap; ++q) {
        FUZZ_CHECK(!places[q].blank);
        if (!at.blank) FUZZ_CHECK(!beside_wide(q));
      }
    } else {
      // Nothing in reach: the first place after it.
      FUZZ_CHECK(!break_in_reach);
      for (std::size_t q = 0; q < p; ++q) FUZZ_CHECK(!places[q].blank && !beside_wide(q));
    }
    from += segment.size() + (at.blank ? 1 : 0);
    lines.remove_prefix(next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSource src(data, size);
  const std::uint8_t bits = src.Byte();
  const std::uint8_t tagline_size = src.Byte();
  const std::string_view tagline_bytes = src.Bytes(tagline_size);
  const std::string_view tear_bytes = src.Bytes(src.Byte());
  const std::string_view message = src.Rest();

  zarpo::driver::RunOptions options;
  options.timed = (bits & 1u) != 0;
  options.addblank = (bits & 2u) != 0;
  options.tear = (bits & 4u) != 0;
  options.pick = (bits & 32u) != 0;
  options.sig = (bits & 64u) != 0;
  options.noask = (bits & 128u) != 0;
  options.handled = tagline_size == 255;
  const bool handled_at_start = options.handled;

  // A tagline as a tagline file read gives it: one whole line, no CR, no
  // Ctrl-Z, a line end only at its end; NULs may occur.
  const bool line_end = (bits & 16u) != 0;
  std::string tagline;
  for (const char c : tagline_bytes) {
    if (c != '\r' && c != '\x1a' && c != '\n') tagline += c;
  }
  if (line_end) tagline += '\n';
  // An environment value cannot hold NUL; anything else goes.
  std::string tearline;
  for (const char c : tear_bytes) {
    if (c != '\0') tearline += c;
  }
  const bool tearline_set = (bits & 8u) != 0;

  int chosen = 0;
  int detected = 0;
  int tearline_asked = 0;
  std::string written;
  {
    zarpo::platform::TextReader in = zarpo::platform::TextReader::FromMemory(message);
    std::unique_ptr<zarpo::platform::TextWriter> out = zarpo::platform::TextWriter::ToString(&written);
    const zarpo::driver::InsertionPoint at = zarpo::driver::CopyToInsertionPoint(in, *out, options, "MSG.TXT");
    if (at.stop == zarpo::driver::CopyStop::kTaglineLine) {
      options.handled = true;
      ++detected;
    }
    const char* value = nullptr;
    if (!options.handled) {
      ++chosen;
      zarpo::driver::WriteTaglineBlock(*out, options, tagline);
      options.handled = true;
      if (at.stop == zarpo::driver::CopyStop::kTearLine && options.tear) {
        ++tearline_asked;
        value = tearline_set ? tearline.c_str() : nullptr;
      }
    }
    zarpo::driver::CopyRest(in, *out, at, value, "MSG.TXT");
    FUZZ_CHECK(out->Finish());
  }
  // The message's first line end decides the copy's.
  const std::string_view raw_text = message.substr(0, message.find('\x1a'));
  const std::size_t first_end = raw_text.find('\n');
  const bool lf = first_end != std::string_view::npos && (first_end == 0 || raw_text[first_end - 1] != '\r');
  const std::string got = UndoLineEnds(written, lf);

  // Where the block belongs: before the first tear line, nowhere when a
  // tagline line comes first (or the flag was set already), else at the end.
  const std::string text = zarpo::fuzz::DecodeText(message);
  const std::vector<std::string_view> pieces = Lines(text);
  std::size_t at = 0;  // offset of the piece that decides
  std::size_t first = 0;
  while (first < pieces.size() && !StartsTaglineLine(pieces[first]) && !StartsTearLine(pieces[first])) {
    at += pieces[first++].size();
  }
  const bool at_tear = !handled_at_start && first < pieces.size() && StartsTearLine(pieces[first]);
  const bool unchanged = handled_at_start || (first < pieces.size() && !at_tear);

  if (unchanged) {
    FUZZ_CHECK(got == text);
    FUZZ_CHECK(chosen == 0 && tearline_asked == 0);
    FUZZ_CHECK(detected == (handled_at_start ? 0 : 1));
    return 0;
  }
  FUZZ_CHECK(chosen == 1 && detected == 0);
  const std::string wrapped = zarpo::driver::WrapTagline(tagline);
  CheckWrapped(tagline, wrapped);
  std::string block;
  if (options.timed) block += "~~\n";
  if (options.addblank) block += "\n";
  block += wrapped;

  std::string want = text.substr(0, at) + block;
  if (at_tear) {
    FUZZ_CHECK(tearline_asked == (options.tear ? 1 : 0));
    if (options.tear && tearline_set) {
      want += "--- " + tearline + "\n";
      want += text.substr(at + pieces[first].size());
    } else {
      want += text.substr(at);
    }
  } else {
    FUZZ_CHECK(tearline_asked == 0);  // no tear line, none is added
  }
  FUZZ_CHECK(got == want);
  return 0;
}
