// Fault family: the message file itself is not what it should be. It is a
// directory, unreadable, not a regular file (a FIFO, a device, or a link to
// one of these), a dangling or looping link, a file that cannot be read, or
// it goes away or changes while the run waits in the picker. The run reports one line
// and exits 1; nothing is left behind and the message is untouched (or, when
// the editor saved it again meanwhile, keeps that save).
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

const std::string kMessage = "Hello\r\n--- Ed\r\nOrigin\r\n";

struct MessageCase {
  const char* name;
  // Makes the message named arg; returns "" or a reason to skip.
  std::function<std::string(const Sandbox&, RunSpec&)> setup;
  const char* arg;
  const char* err;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

std::string MakeLink(const Sandbox& b, const char* target, const char* name) {
  return ::symlink(target, b.Path(name).c_str()) == 0 ? "" : "symlink failed";
}

const MessageCase kCases[] = {
    {"directory", [](const Sandbox& b, RunSpec&) { b.MakeDir("MSG"); return std::string(); }, "MSG",
     "MSG: Is a directory\n"},
    {"link_to_directory",
     [](const Sandbox& b, RunSpec&) {
       b.MakeDir("dir");
       return MakeLink(b, "dir", "LINK");
     },
     "LINK", "LINK: Is a directory\n"},
    // The open must not wait for a writer.
    {"fifo",
     [](const Sandbox& b, RunSpec&) {
       return ::mkfifo(b.Path("FIFO").c_str(), 0644) == 0 ? std::string() : std::string("mkfifo failed");
     },
     "FIFO", "FIFO: not a regular file\n"},
    {"link_to_fifo",
     [](const Sandbox& b, RunSpec&) {
       if (::mkfifo(b.Path("FIFO").c_str(), 0644) != 0) return std::string("mkfifo failed");
       return MakeLink(b, "FIFO", "LINK");
     },
     "LINK", "LINK: not a regular file\n"},
    {"dev_null", [](const Sandbox&, RunSpec&) { return std::string(); }, "/dev/null",
     "/dev/null: not a regular file\n"},
    {"link_to_dev_null", [](const Sandbox& b, RunSpec&) { return MakeLink(b, "/dev/null", "LINK"); }, "LINK",
     "LINK: not a regular file\n"},
    {"dangling_link", [](const Sandbox& b, RunSpec&) { return MakeLink(b, "gone.txt", "LINK"); }, "LINK",
     "LINK: no entity\n"},
    {"link_loop",
     [](const Sandbox& b, RunSpec&) {
       MakeLink(b, "LOOP2", "LOOP1");
       return MakeLink(b, "LOOP1", "LOOP2");
     },
     "LOOP1", "LOOP1: Too many levels of symbolic links\n"},
    // A regular file whose every read fails (EIO), in a directory nobody
    // may write: refused before a byte of it is read, as nothing could
    // take its place.
    {"read_error", [](const Sandbox&, RunSpec&) { return std::string(); }, "/proc/self/mem",
     "/proc/self/mem: access error\n"},
    // Mode 000: as root (who may read anything) the run is made as nobody.
    {"unreadable",
     [](const Sandbox& b, RunSpec& run_spec) -> std::string {
       b.Write("MSG.TXT", kMessage, 0);
       b.MakeDir("cwd", 0777);
       run_spec.cwd = b.Path("cwd");
       return RunAsNobodyWhenRoot(run_spec);
     },
     "../MSG.TXT", "../MSG.TXT: access error\n"},
    {"unreadable_directory",
     [](const Sandbox& b, RunSpec& run_spec) -> std::string {
       b.MakeDir("locked", 0755);
       b.Write("locked/MSG.TXT", kMessage);
       ::chmod(b.Path("locked").c_str(), 0);
       return RunAsNobodyWhenRoot(run_spec);
     },
     "locked/MSG.TXT", "locked/MSG.TXT: access error\n"},
};

class MessageKind : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageKind, RefusedBeforeAnythingIsWritten) {
  const MessageCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  RunSpec run_spec;
  if (const std::string why = c.setup(box, run_spec); !why.empty()) GTEST_SKIP() << why;
  run_spec.args = {c.arg, "net"};
  const std::string cwd = run_spec.cwd.empty() ? box.Dir() : run_spec.cwd;
  const std::vector<std::string> before = ListDir(cwd);

  Process p = box.Start(run_spec);
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";

  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 1);
  EXPECT_EQ(Show(ended->err), Show(c.err));
  EXPECT_EQ(ListDir(cwd), before);
  ::chmod(box.Path("locked").c_str(), 0755);
  if (box.Has("MSG.TXT")) ::chmod(box.Path("MSG.TXT").c_str(), 0644);  // to read it back
  for (const char* m : {"MSG.TXT", "locked/MSG.TXT"}) {
    if (box.Has(m)) {
      EXPECT_EQ(box.Read(m), kMessage) << m;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageKind, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The message changes while the run waits in the picker (under /p, on a
// pseudo-terminal of its own) for the user's choice: a fixed point between
// the copy and the replacement, so these are deterministic.

struct VanishCase {
  const char* name;
  std::function<void(const Sandbox&)> act;  // done while the run waits
  int status;
  const char* err;
  std::optional<std::string> after;  // the message file afterwards
  bool cross_fs = false;             // msgs is a tmpfs (root only)
};

const std::string kSavedAgain = "Hi\r\nsaved again by the editor\r\n--- Ed\r\n";
const std::string kChanged = "msgs/MSG.TXT: changed while zarpo ran\n";

// The editor saves the message again: a new file renamed over it.
void SaveAgainByRename(const Sandbox& b) {
  b.Write("msgs/saved.tmp", kSavedAgain);
  ::rename(b.Path("msgs/saved.tmp").c_str(), b.Path("msgs/MSG.TXT").c_str());
}

// The editor writes the same file again, with content of the same size.
// The message was dated back before the run, so the new write shows in its
// modification time whatever the clock's resolution.
void RewriteInPlaceSameSize(const Sandbox& b) {
  std::string same = WorkedMessage();
  same[0] = 'h';
  const int fd = ::open(b.Path("msgs/MSG.TXT").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd, same.data(), same.size(), 0);
  ::close(fd);
}

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

const VanishCase kVanish[] = {
    // The copy is complete, so the message comes back whole under its name.
    {"message_removed", [](const Sandbox& b) { ::unlink(b.Path("msgs/MSG.TXT").c_str()); }, 0, "",
     WorkedExpected()},
    // Its directory is gone too: there is nowhere to put it.
    {"message_directory_removed",
     [](const Sandbox& b) {
       ::unlink(b.Path("msgs/MSG.TXT").c_str());
       ::rmdir(b.Path("msgs").c_str());
     },
     1, "msgs/MSG.TXT: no entity\n", std::nullopt},
    // A directory took its name: the rename cannot replace it.
    {"message_replaced_by_directory",
     [](const Sandbox& b) {
       ::unlink(b.Path("msgs/MSG.TXT").c_str());
       b.MakeDir("msgs/MSG.TXT");
       b.Write("msgs/MSG.TXT/inside", "x");
     },
     1, "msgs/MSG.TXT: Is a directory\n", std::nullopt},
    // A new save is never lost: nothing is replaced, the save stays.
    {"saved_again_by_rename", SaveAgainByRename, 1, kChanged.c_str(), kSavedAgain},
    {"saved_again_across_filesystems", SaveAgainByRename, 1, kChanged.c_str(), kSavedAgain, true},
    {"rewritten_in_place",
     [](const Sandbox& b) { b.Write("msgs/MSG.TXT", kSavedAgain); }, 1, kChanged.c_str(), kSavedAgain},
    {"rewritten_in_place_same_size", RewriteInPlaceSameSize, 1, kChanged.c_str(),
     "h" + WorkedMessage().substr(1)},
};

// Waits until the terminal is out of canonical mode: the picker waits for
// its keys then. What it draws is read away meanwhile, so that it never
// waits for room on the terminal. False on timeout.
bool WaitForPicker(const Process& p) {
  ::fcntl(p.TerminalMaster(), F_SETFL, ::fcntl(p.TerminalMaster(), F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    char screen[4096];
    while (::read(p.TerminalMaster(), screen, sizeof screen) > 0) {
    }
    struct termios seen {};
    if (::tcgetattr(p.TerminalSlave(), &seen) == 0 && (seen.c_lflag & ICANON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class Vanish : public ::testing::TestWithParam<VanishCase> {};

TEST_P(Vanish, DuringTheRun) {
  const VanishCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  if (const std::string why = box.MakeDirOrTmpfs("msgs", c.cross_fs, 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  box.Write("msgs/MSG.TXT", WorkedMessage());
  const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, box.Path("msgs/MSG.TXT").c_str(), long_ago, 0), 0);
  RunSpec run_spec;
  run_spec.args = {"msgs/MSG.TXT", "net", "/p"};
  run_spec.terminal = true;
  run_spec.env["TERM"] = "xterm";
  Process p = box.Start(run_spec);
  ASSERT_TRUE(WaitForPicker(p)) << "the picker never waited for a key";
  c.act(box);
  // Enter takes the one tagline, highlighted from the start.
  ASSERT_EQ(::write(p.TerminalMaster(), "\r", 1), 1);
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";
  EXPECT_EQ(ended->status, c.status);
  EXPECT_EQ(Show(ended->err), Show(c.err));
  if (c.after) {
    EXPECT_EQ(box.Read("msgs/MSG.TXT"), c.after);
  }
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
  for (const std::string& n : ListDir(box.Path("msgs"))) EXPECT_FALSE(n.starts_with(".zarpo-")) << n << " left behind";
}

// While the run waits at the "Tagline detected" key nothing is being
// rewritten: whatever the editor does to the message meanwhile stays as it
// did it, and the run ends with exit status 0.
TEST(KeyWait, WhateverTheEditorDoesStays) {
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", kTagged);
  RunSpec run_spec;
  run_spec.args = {"MSG.TXT", "net"};
  run_spec.input = "";
  Process p = box.Start(run_spec);
  ASSERT_TRUE(p.WaitForOutput(kPrompt, std::chrono::seconds(60)));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
  box.Write("MSG.TXT", kSavedAgain);
  p.WriteInput("k");
  const std::optional<RunResult> ended = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the run hangs";
  EXPECT_EQ(ended->status, 0);
  EXPECT_EQ(Show(ended->err), Show(""));
  EXPECT_EQ(box.Read("MSG.TXT"), kSavedAgain);
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"MSG.TXT", "TAGS.TXT", "ZARPO.INI", "zarpo"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Vanish, ::testing::ValuesIn(kVanish),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
