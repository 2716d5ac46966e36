// The command line and the message rewriting.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "driver/driver.h"
#include "platform/platform.h"

namespace zarpo::driver {
namespace {

// The option texts and the flag each one sets.
constexpr std::pair<std::string_view, bool RunOptions::*> kOptions[] = {
    {"/timed", &RunOptions::timed}, {"/sig", &RunOptions::sig},   {"/p", &RunOptions::pick},
    {"/addblank", &RunOptions::addblank}, {"/tear", &RunOptions::tear}, {"/noask", &RunOptions::noask},
};

bool IsTaglineLine(std::string_view piece) { return piece.size() >= 4 && piece.starts_with("... "); }

bool IsTearLine(std::string_view piece) {
  return piece.size() >= 4 && piece.starts_with("---") && (piece[3] == ' ' || piece[3] == '\n');
}

// The line wraps at 75 characters, the line end counted.
constexpr std::size_t kWrap = 75;

void AppendSegment(std::string& out, std::string_view segment) {
  out += "\n... ";
  const std::size_t at = out.size();
  out += segment;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '_') out[i] = ' ';
  }
}

}  // namespace

std::string UsageText() {
  return "Error: invalid number of arguments\n"
         "Usage: zarpo [options] filename areatag\n"
         "\nOptions:\n\n"
         "/p - pick (default is random)\n"
         "/tear - add text from env. var. TEARLINE to tearline (timEd only)\n"
         "/timed - put ~~ (timEd preserve format) before tagline\n"
         "/addblank - add extra blank line before tagline\n"
         "filename - messagge filename\n"
         "areatag - conference areatag (uses \"default\" if none given)\n";
}

std::string InformationText(std::span<const char* const> args) {
  for (const char* arg : args) {
    const std::string_view a(arg);
    if (a == "--help") {
      return "Usage: zarpo [options] filename areatag\n"
             "       zarpo --print [options] [areatag]\n"
             "\nOptions:\n\n"
             "/p - pick (default is random)\n"
             "/tear - add text from env. var. TEARLINE to tearline (timEd only)\n"
             "/timed - put ~~ (timEd preserve format) before tagline\n"
             "/addblank - add extra blank line before tagline\n"
             "--print - write the tagline to standard output, not into a message\n"
             "filename - messagge filename\n"
             "areatag - conference areatag (uses \"default\" if none given)\n";
    }
    if (a == "--version") return "zarpo " ZARPO_VERSION "\n";
  }
  return {};
}

CommandLine ParseCommandLine(std::span<const char* const> args) {
  CommandLine cl;
  int positional = 0;
  for (const char* arg : args) {
    const std::string_view a(arg);
    bool option = false;
    for (const auto& [text, flag] : kOptions) {
      if (platform::EqualIgnoringAsciiCase(a, text)) {
        cl.options.*flag = true;
        option = true;
      }
    }
    if (option) continue;
    if (positional == 0) cl.message = a;
    if (positional == 1) cl.areatag = a;
    ++positional;
  }
  return cl;
}

std::string WrapTagline(std::string_view tagline) {
  std::string text(tagline.substr(0, tagline.find('\0')));
  if (text.empty() || text.back() != '\n') text += '\n';
  std::string out;
  std::string_view rest = text;
  while (rest.size() >= kWrap) {
    // The highest blank among positions 0..75; position 75 is the end
    // itself when the rest is exactly 75 long.
    const std::size_t window = std::min(kWrap, rest.size() - 1);
    std::size_t k = rest.substr(0, window + 1).rfind(' ');
    // No blank there: break at the first blank after it, or write the rest
    // whole; a word is never split.
    if (k == std::string_view::npos) k = rest.find(' ', kWrap + 1);
    if (k == std::string_view::npos) break;
    AppendSegment(out, rest.substr(0, k));
    rest.remove_prefix(k + 1);
  }
  AppendSegment(out, rest);
  return out;
}

void WriteTaglineBlock(platform::TextWriter& out, const RunOptions& options, const RewriteHooks& hooks) {
  if (options.timed) out.Write("~~\n");
  if (options.addblank) out.Write("\n");
  out.Write(WrapTagline(hooks.choose()));
}

void RewriteMessage(platform::TextReader& in, platform::TextWriter& out, RunOptions& options,
                    const RewriteHooks& hooks, const std::string& message_name) {
  std::array<char, kMessagePiece> line;
  for (;;) {
    // Whole lines that cannot be a tagline or a tear line (and, once the
    // tagline is handled, any whole lines) go straight through.
    out.WriteRawText(in.TakeLines(kMessagePiece, UINT64_MAX, options.handled ? "" : ".-\r").raw);
    const std::size_t got = in.ReadPiece(line);
    if (in.Error()) platform::Fail(platform::SystemErrorLine(message_name, in.ErrorCode()));
    if (got == 0) break;
    const std::string_view piece(line.data(), got);
    if (!options.handled && IsTaglineLine(piece)) {
      options.handled = true;
      hooks.tagline_detected();
    }
    if (!options.handled && IsTearLine(piece)) {
      WriteTaglineBlock(out, options, hooks);
      options.handled = true;
      const char* value = options.tear ? hooks.tearline() : nullptr;
      if (value != nullptr) {
        // The value is text: it is written as it is, never formatted.
        out.Write("--- ");
        out.Write(value);
        out.Write("\n");
        continue;
      }
    }
    out.Write(piece);
  }
  if (!options.handled) WriteTaglineBlock(out, options, hooks);
}

}  // namespace zarpo::driver
