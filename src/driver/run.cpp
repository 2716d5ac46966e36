// The dispatch of a command line, and a run on a message: its order and the
// replacement of the message file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"
#include "picker/picker.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"
#include "taglines/charsets.h"
#include "taglines/config.h"
#include "taglines/tagline_file_edit.h"

namespace zarpo::driver {
namespace {

using platform::Fail;
using platform::SystemErrorLine;

// Opens the message and takes the run's lock on it, held to the end of the
// process: a second run on the same file, by any name or link, stops
// instead of sharing it. The lock is on the file under the name now:
// a run that replaced it meanwhile has put a new one there.
void OpenAndLockMessage(platform::TextReader& message, const std::string& name, const std::string& target) {
  // An empty name is refused without a system call, as every open of a
  // text refuses it.
  if (name.empty()) Fail(taglines::ReportSystemError(name));
  struct stat status {};
  int err = 0;
  // O_NONBLOCK: a FIFO under the name must not hang the open.
  platform::UniqueFd fd = platform::OpenLockedUnderName(target, O_RDONLY | O_NONBLOCK, 0, status, err, false);
  if (!fd) {
    if (err == EWOULDBLOCK) Fail(platform::Printable(name) + ": in use by another run\n");
    // A message that is a directory is told as one.
    if (err == platform::kNotRegularFile && S_ISDIR(status.st_mode)) err = EISDIR;
    Fail(SystemErrorLine(name, err));
  }
  message.Adopt(std::move(fd), status);
}

// Puts the complete copy in the message's place: the message is never
// removed first; one step exchanges it with the synced copy, so at any
// instant the name holds either the old message or the whole new one.
void ReplaceMessage(platform::TextWriter& out, platform::Rewrite& copy, const platform::TextReader& message,
                    const std::string& name) {
  out.Flush();
  if (out.Error()) Fail(SystemErrorLine(name, out.ErrorCode()));
  switch (copy.Commit(message.Fd(), &message.Status(), true)) {
    case platform::Replaced::kDone: return;
    case platform::Replaced::kBusy: Fail(platform::Printable(name) + ": open for writing by another program\n");
    case platform::Replaced::kChanged:
    case platform::Replaced::kExists: break;
  }
  Fail(platform::Printable(name) + ": changed while zarpo ran\n");
}

// One callable of several, for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void ShowTaglineDetected() {
  std::fputs("\aTagline detected! Hit any key to skip...", stdout);
  std::fflush(stdout);
  console::WaitForKey();
}

}  // namespace

int RunMessage(const RunCommand& command, const char* argv0, std::string_view system_config_dir) {
  platform::InstallSignalCleanup();

  std::string tagline_file = RunTaglineFile(argv0, system_config_dir, command.areatag);

  platform::TextReader message;
  const std::string target = platform::ReplacementTarget(command.message);
  OpenAndLockMessage(message, command.message, target);
  // A message its user may not write, or whose group a copy could not
  // keep, is refused now, before anything is written.
  platform::CheckReplaceable(target, command.message, message.Status());
  // The new copy, beside the message; it has no name until it takes the
  // message's place, and goes on every other way out.
  platform::Rewrite copy(target, command.message);
  platform::TextWriter out;
  out.Attach(copy.Fd());

  // The terminal console exists only under /p, and opens the terminal only
  // when the picker draws its first screen.
  std::optional<console::TerminalConsole> terminal;
  const InsertionPoint at = CopyToInsertionPoint(message, out, command.options, command.message);
  if (at.stop == CopyStop::kTaglineLine) {
    // The message already carries a tagline: it is not rewritten at all
    // (same file, same bytes, same time).
    ShowTaglineDetected();
    return 0;
  }
  // The message's charset: what a tagline goes in as, and what a limit
  // of columns counts in; read once, when first needed.
  std::optional<std::string> charset;
  const auto message_charset = [&]() -> const std::string& {
    if (!charset) charset = MessageCharset(message, at, command.message);
    return *charset;
  };
  if (command.options.max_columns != 0) message_charset();
  // A new draw is another tagline than the old block's, while the file has
  // one. The old tagline is in the message's charset; it is looked for in
  // the file's, as --take would store it there.
  const std::string old_tagline = OldTagline(message, at, command.message);
  const std::string old_key = taglines::TaglineKey(
      platform::IsAscii(old_tagline)
          ? old_tagline
          : platform::ConvertText(old_tagline, message_charset(), taglines::FileCharset(tagline_file)));
  // The tagline chosen unlike the key, as the file holds it (drawn), and in
  // the message's charset (the result; ASCII goes in as it is whatever the
  // message).
  std::string drawn;
  std::string tagline_charset;
  const auto choose = [&](std::string_view unlike) {
    // Esc gives the run up: the copy goes, and the exit status is 1 with
    // nothing on the standard error stream.
    if (!ChooseTagline(command.options, tagline_file, terminal, drawn, charset.value_or(""), tagline_charset,
                       unlike)) {
      Fail("");
    }
    return platform::IsAscii(drawn) ? drawn : TaglineInCharset(drawn, tagline_charset, message_charset());
  };
  std::string tagline = choose(old_key);
  // A draw that goes in the same as the old one, though the file holds it
  // otherwise (in its other charset, or with what the message's charset
  // lacks), is made once more, unlike that line.
  if (!old_key.empty() && !command.options.pick && taglines::TaglineKey(drawn) != old_key &&
      taglines::TaglineKey(tagline) == taglines::TaglineKey(old_tagline)) {
    tagline = choose(taglines::TaglineKey(drawn));
  }
  WriteTaglineBlock(out, at, command.options, tagline, charset.value_or(""));
  const char* tearline = nullptr;
  if (at.stop == CopyStop::kTearLine && command.options.tear) tearline = std::getenv("TEARLINE");
  CopyRest(message, out, at, tearline, command.message);
  // The message stays open and locked: the copy takes its attributes,
  // and the checks around the exchange compare against it.
  ReplaceMessage(out, copy, message, command.message);
  return 0;
}

int Run(std::span<const char* const> args, std::string_view system_config_dir) {
  platform::OpenStandardStreams();
  // A charset that cannot be read is no run at all, whatever was asked.
  platform::TakeUserCharset();
  if (args.size() < 2) Fail(UsageText());
  const char* const argv0 = args[0];
  const Command command = ParseCommandLine(args.subspan(1));
  // An answer that cannot be written (a full disk, say) is a failure.
  const auto answer = [](std::string_view text) {
    WriteAll(stdout, text, "standard output");
    return 0;
  };
  return std::visit(Overloaded{
                        [&](const HelpCommand&) { return answer(HelpText()); },
                        [&](const VersionCommand&) { return answer("zarpo " ZARPO_VERSION "\n"); },
                        [&](const PrintCommand& c) { return PrintTagline(c, argv0, system_config_dir); },
                        [&](const AddCommand& c) { return AddTagline(c, argv0, system_config_dir); },
                        [&](const TakeCommand& c) { return TakeTaglines(c, argv0, system_config_dir); },
                        [&](const ImportCommand& c) { return ImportTaglines(c, argv0, system_config_dir); },
                        [&](const ListCommand& c) { return ListTaglines(c, argv0, system_config_dir); },
                        [&](const AreasCommand&) { return ListAreas(argv0, system_config_dir); },
                        [&](const DeleteCommand& c) { return DeleteTaglines(c, argv0, system_config_dir); },
                        [&](const TidyCommand& c) { return TidyTaglines(c, argv0, system_config_dir); },
                        [&](const RunCommand& c) { return RunMessage(c, argv0, system_config_dir); },
                    },
                    command);
}

}  // namespace zarpo::driver
