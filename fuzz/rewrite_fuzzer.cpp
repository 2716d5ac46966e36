// driver::RewriteMessage on an in-memory message, with a tagline and a
// TEARLINE value taken from the input and every option at random. The
// output, once its CR LF line ends are undone, must be the decoded message
// in order with at most one tagline block added: before the first tear line
// (which /tear may replace), or at the end, or nowhere when a tagline line
// comes first. The wrapped tagline in the block is checked on its own:
// joined again it gives back the tagline, and it breaks only where the
// wrapping rule allows.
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

constexpr std::size_t kPiece = 249;
constexpr std::size_t kWrap = 75;

bool StartsTaglineLine(std::string_view piece) { return piece.substr(0, 4) == "... "; }

bool StartsTearLine(std::string_view piece) {
  return piece.size() >= 4 && piece.substr(0, 3) == "---" && (piece[3] == ' ' || piece[3] == '\n');
}

// The message in the pieces its copy reads.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t take = std::min(kPiece, text.size());
    const std::size_t line_end = text.substr(0, take).find('\n');
    if (line_end != std::string_view::npos) take = line_end + 1;
    pieces.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return pieces;
}

// The inverse of the writer: every '\n' went out as CR LF, all else as it was.
std::string UndoLineEnds(std::string_view written) {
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
  std::string_view rest = text;
  std::string_view lines = wrapped;
  for (;;) {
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
    if (last) {
      FUZZ_CHECK(segment.size() == rest.size());
      // What is left unbroken is short, or has no blank to break at.
      FUZZ_CHECK(rest.size() < kWrap || rest.find(' ') == std::string_view::npos);
      return;
    }
    // A break drops one blank; it stands at most 75 characters in, unless
    // none of the first 76 characters is a blank. Every pass takes something.
    FUZZ_CHECK(rest.size() >= kWrap && segment.size() < rest.size());
    FUZZ_CHECK(rest[segment.size()] == ' ');
    FUZZ_CHECK(segment.size() <= kWrap || rest.substr(0, kWrap + 1).find(' ') == std::string_view::npos);
    // It is the last blank the rule could pick.
    if (segment.size() <= kWrap) {
      const std::string_view window = rest.substr(0, std::min(kWrap, rest.size() - 1) + 1);
      FUZZ_CHECK(window.substr(segment.size() + 1).find(' ') == std::string_view::npos);
    }
    rest.remove_prefix(segment.size() + 1);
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

  // A tagline as a tagline file read gives it: one piece of at most 253
  // characters, no CR, no Ctrl-Z, a line end only at its end; NULs may occur.
  const bool line_end = (bits & 16u) != 0;
  std::string tagline;
  for (const char c : tagline_bytes) {
    if (c != '\r' && c != '\x1a' && c != '\n' && tagline.size() < (line_end ? 252u : 253u)) tagline += c;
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
  zarpo::driver::RewriteHooks hooks;
  hooks.choose = [&] {
    ++chosen;
    return tagline;
  };
  hooks.tagline_detected = [&] { ++detected; };
  hooks.tearline = [&]() -> const char* {
    ++tearline_asked;
    return tearline_set ? tearline.c_str() : nullptr;
  };

  std::string written;
  {
    zarpo::platform::TextReader in = zarpo::platform::TextReader::FromMemory(message);
    std::unique_ptr<zarpo::platform::TextWriter> out = zarpo::platform::TextWriter::ToString(&written);
    zarpo::driver::RewriteMessage(in, *out, options, hooks, "MSG.TXT");
    FUZZ_CHECK(out->Finish());
  }
  const std::string got = UndoLineEnds(written);

  // Where the block belongs: before the first tear line, nowhere when a
  // tagline line comes first (or the flag was set already), else at the end.
  const std::string text = zarpo::fuzz::DecodeText(message);
  const std::vector<std::string_view> pieces = Pieces(text);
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
