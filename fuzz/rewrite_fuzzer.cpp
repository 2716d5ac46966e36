// The message rewriting (driver::CopyToInsertionPoint, WriteTaglineBlock,
// CopyRest, in a run's order) on an in-memory message, with a tagline and a
// TEARLINE value taken from the input and every option at random. The
// output must be the message's bytes exactly, with at most one tagline
// block put in, found by a plain model of the text rules read one whole
// line at a time: the text ends at the first Ctrl-Z and CRs do not count;
// the block goes in front of the first tear line (which /tear may replace,
// keeping its line end, by a value whose control characters are blanks)
// or, under /beforesig, a signature separator that comes first; at the end
// of the text when there is neither (after a line end for an unended last
// line); nowhere when a tagline line comes first.
// Its line ends are the text's first line end's. Under /again, a second run
// on the rewritten copy with another tagline gives what a run on the
// message with that tagline gives (where the message's own bytes cannot
// pass for the block's). The wrapped tagline in the
// block is checked on its own: joined again it gives back the tagline, and
// it breaks only where the wrapping rule allows, counting columns (UTF-8
// characters, wide ones twice, when the tagline is valid UTF-8; bytes
// otherwise).
//
// Input: [options] [tagline length] [tagline] [TEARLINE length] [TEARLINE] [message]
//   options bit 0 timed, 1 addblank, 2 tear, 3 TEARLINE set, 4 the tagline
//   ends with a line end, 5 beforesig, 6 sig, 7 noask.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace {

using zarpo::fuzz::ByteSource;

constexpr std::size_t kWrap = 75;

// The text of raw: CRs dropped.
std::string Cooked(std::string_view raw) {
  std::string out;
  for (const char c : raw) {
    if (c != '\r') out += c;
  }
  return out;
}

// wrapped is "\n... segment" per segment; the segments, with the blanks at
// the breaks put back and the underscores restored, are the tagline up to
// its first NUL without the blanks at its end, with a line end at the end;
// a tagline of blanks alone gives nothing.
void CheckWrapped(std::string_view tagline, std::string_view wrapped) {
  std::string text(tagline.substr(0, tagline.find('\0')));
  if (text.ends_with('\n')) text.pop_back();
  while (text.ends_with(' ') || text.ends_with('\t')) text.pop_back();
  if (text.empty()) {
    FUZZ_CHECK(wrapped.empty());
    return;
  }
  text += '\n';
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
    // A place to break at has text before it on the line (the first cluster
    // that is no blank): a blank, or a cluster beside a wide one (not the
    // tagline's closing line end, which would be left alone on a line).
    std::size_t first_text = 0;
    while (places[first_text].blank) ++first_text;
    const auto blank_at = [&](std::size_t p) { return p > first_text && places[p].blank; };
    const auto beside_wide = [&](std::size_t p) {
      if (p <= first_text || p >= places.size() || places[p].blank || text[from + places[p].at] == '\n') return false;
      return places[p].wide || places[p - 1].wide;
    };
    const auto breaks_at = [&](std::size_t p) { return blank_at(p) || beside_wide(p); };
    const auto in_reach = [&](std::size_t p) { return places[p].col <= kWrap; };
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
    bool any_break = false;
    for (std::size_t p = 0; p < places.size(); ++p) any_break |= breaks_at(p);
    if (last) {
      FUZZ_CHECK(segment.size() == rest.size() && segment != "\n");
      // What is left unbroken is short, or has no place to break at.
      FUZZ_CHECK(width < kWrap || !any_break);
      return;
    }
    // The segment ends where a cluster begins, after one that is no blank;
    // the blanks from there on go, and the next line begins at the cluster
    // after them.
    FUZZ_CHECK(width >= kWrap && !segment.empty() && segment.size() < rest.size());
    std::size_t s = 0;
    while (s < places.size() && places[s].at < segment.size()) ++s;
    FUZZ_CHECK(s > 0 && s < places.size() && places[s].at == segment.size() && !places[s - 1].blank);
    std::size_t n = s;
    while (places[n].blank) ++n;
    FUZZ_CHECK(text[from + places[n].at] != '\n');
    const bool at_blank = n > s;
    FUZZ_CHECK(at_blank ? blank_at(s) : beside_wide(s));
    if (in_reach(s)) {
      // The last such place in reach: the last blank, or with none the
      // last place beside a wide cluster.
      for (std::size_t p = 0; p < places.size() && in_reach(p); ++p) {
        if (p >= n) FUZZ_CHECK(!blank_at(p));
        if (!at_blank) FUZZ_CHECK(!blank_at(p) && (p <= s || !beside_wide(p)));
      }
    } else {
      // Nothing in reach: the first place after it.
      for (std::size_t p = 0; p < s; ++p) FUZZ_CHECK(!breaks_at(p));
    }
    from += places[n].at;
    lines.remove_prefix(next);
  }
}

// What the rewriting asked for.
struct Counts {
  int chosen = 0;
  int detected = 0;
  int tearline_asked = 0;
};

// The rewriting in a run's order: up to the insertion point, the block
// unless a tagline line came first (and tearline at a tear line under
// /tear), the rest.
std::string RewriteInOrder(std::string_view message, const zarpo::driver::RunOptions& options,
                           const std::string& tagline, const char* tearline, Counts& counts) {
  std::string got;
  zarpo::platform::TextReader in = zarpo::platform::TextReader::FromMemory(message);
  std::unique_ptr<zarpo::platform::TextWriter> out = zarpo::platform::TextWriter::ToString(&got);
  const zarpo::driver::InsertionPoint at = zarpo::driver::CopyToInsertionPoint(in, *out, options, "MSG.TXT");
  const char* value = nullptr;
  if (at.stop == zarpo::driver::CopyStop::kTaglineLine) {
    ++counts.detected;
  } else {
    ++counts.chosen;
    zarpo::driver::WriteTaglineBlock(*out, at, options, tagline);
    if (at.stop == zarpo::driver::CopyStop::kTearLine && options.tear) {
      ++counts.tearline_asked;
      value = tearline;
    }
  }
  zarpo::driver::CopyRest(in, *out, at, value, "MSG.TXT");
  FUZZ_CHECK(out->Finish());
  return got;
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
  options.beforesig = (bits & 32u) != 0;
  options.sig = (bits & 64u) != 0;
  options.noask = (bits & 128u) != 0;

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

  const char* const tearline_value = tearline_set ? tearline.c_str() : nullptr;
  Counts counts;
  const std::string got = RewriteInOrder(message, options, tagline, tearline_value, counts);
  const int chosen = counts.chosen;
  const int detected = counts.detected;
  const int tearline_asked = counts.tearline_asked;
  // The model, one whole line at a time.
  const std::size_t text_end = std::min(message.find('\x1a'), message.size());
  const std::size_t first_lf = message.find('\n');
  const bool crlf = first_lf < text_end && first_lf > 0 && message[first_lf - 1] == '\r';
  const auto ends = [&](std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '\n' && crlf) out += '\r';
      out += c;
    }
    return out;
  };
  std::size_t start = 0;
  bool tear = false;
  bool sig = false;
  bool tagged = false;
  bool has_end = false;
  std::size_t next = 0;
  for (; start < text_end; start = next) {
    const std::size_t lf = message.find('\n', start);
    has_end = lf < text_end;
    next = has_end ? lf + 1 : text_end;
    const std::string line = Cooked(message.substr(start, next - start));
    tagged = line.starts_with("... ");
    tear = line.starts_with("---") && (line.size() == 3 ? !has_end : line[3] == ' ' || line[3] == '\n');
    sig = options.beforesig && (line == "-- \n" || (line == "-- " && !has_end));
    if (tagged || tear || sig) break;
  }
  if (tagged) {
    FUZZ_CHECK(got == message);
    FUZZ_CHECK(detected == 1 && chosen == 0 && tearline_asked == 0);
    return 0;
  }
  FUZZ_CHECK(chosen == 1 && detected == 0);
  FUZZ_CHECK(tearline_asked == (tear && options.tear ? 1 : 0));
  const std::string wrapped = zarpo::driver::WrapTagline(tagline);
  CheckWrapped(tagline, wrapped);
  // A tagline that wraps to no line puts nothing in at all.
  std::string block;
  if (!wrapped.empty()) {
    if (options.timed) block += "~~\n";
    if (options.addblank) block += "\n";
    block += wrapped;
  }

  std::string want;
  if (tear || sig) {
    want = std::string(message.substr(0, start)) + ends(block);
    if (tear && options.tear && tearline_set) {
      const std::string_view old_end = !has_end ? "" : next >= start + 2 && message[next - 2] == '\r' ? "\r\n" : "\n";
      want += "--- " + zarpo::platform::BlankControls(tearline) + std::string(old_end) + std::string(message.substr(next));
    } else {
      want += message.substr(start);
    }
  } else {
    const std::string text = Cooked(message.substr(0, text_end));
    const bool unended = !text.empty() && text.back() != '\n';
    want = std::string(message.substr(0, text_end)) + (unended && !block.empty() ? ends("\n") : "") + ends(block) +
           std::string(message.substr(text_end));
  }
  FUZZ_CHECK(got == want);

  // A new draw (/again) on the tagged copy gives what a run on the message
  // with the new tagline gives; unless what stands right in front of the
  // block can pass for the block's own: a "~~" line (an empty line may
  // stand below it), or CRs after the text's last line end.
  std::string_view before = message.substr(0, tear || sig ? start : text_end);
  const bool cr_before = before.ends_with('\r');
  const auto drop_line_end = [&] {
    if (before.ends_with('\n')) before.remove_suffix(before.ends_with("\r\n") ? 2 : 1);
  };
  drop_line_end();
  bool mark_before = before.ends_with("~~");
  if (!mark_before && (before.empty() || before.ends_with('\n'))) {
    drop_line_end();
    mark_before = before.ends_with("~~");
  }
  if (!cr_before && !mark_before) {
    zarpo::driver::RunOptions again = options;
    again.again = true;
    Counts redraw;
    Counts plain;
    FUZZ_CHECK(RewriteInOrder(got, again, "Again\n", tearline_value, redraw) ==
               RewriteInOrder(message, options, "Again\n", tearline_value, plain));
    FUZZ_CHECK(redraw.detected == 0);
  }
  return 0;
}
