// Fault family: power loss right after a run. Seen through strace: the new
// content is an unnamed file made beside the message, synced before it
// takes a name, the exchange is the only step that replaces the message (it
// is never removed first), and the directory is synced after it so the new
// name survives. A run killed at any one of its system calls from the copy
// on leaves the old file or the complete new one, and nothing that stops
// the next run or needs a hand to clean it up. And every call of the
// replacement made to fail gives a true report.
#include <fcntl.h>
#include <sys/xattr.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

using Call = TracedCall;

// Index of the first call from `from` on that satisfies pred, or -1.
template <typename Pred>
long Find(const std::vector<Call>& calls, long from, Pred pred) {
  for (long i = std::max(from, 0L); i < static_cast<long>(calls.size()); ++i) {
    if (pred(calls[static_cast<std::size_t>(i)])) return i;
  }
  return -1;
}

struct DurableCase {
  const char* name;
  bool cross_fs;
};

void PrintTo(const DurableCase& c, std::ostream* os) { *os << c.name; }

const DurableCase kCases[] = {{"same_filesystem", false}, {"across_filesystems", true}};

class Durable : public ::testing::TestWithParam<DurableCase> {};

TEST_P(Durable, SyncedRenamedThenDirectorySynced) {
  const DurableCase& c = GetParam();
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  if (const std::string why = box.MakeDirOrTmpfs("msgs", c.cross_fs, 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  UseWorkedTagline(box);
  box.Write("msgs/MSG.TXT", WorkedMessage());
  RunSpec run_spec;
  run_spec.args = {"msgs/MSG.TXT", "net"};
  const std::string log_path = box.Path("trace.log");
  run_spec.wrapper = {"strace", "-f", "-qq", "-o", log_path, "-e",
                  "trace=open,openat,creat,fsync,fdatasync,link,linkat,rename,renameat,renameat2,unlink,unlinkat,"
                  "truncate"};
  const RunResult r = box.Run(run_spec);
  const std::string log = ReadFile(log_path).value_or("");
  if (r.status != 0 && log.find("ptrace") != std::string::npos) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(SameBytes(box.Read("msgs/MSG.TXT").value_or(""), WorkedExpected()));
  const std::vector<Call> calls = ParseTrace(log);
  SCOPED_TRACE(log);

  // The message is never removed or truncated by name.
  EXPECT_EQ(Find(calls, 0, [](const Call& k) {
              return (k.name.starts_with("unlink") || k.name == "truncate") && k.args.find("MSG.TXT") != std::string::npos;
            }),
            -1);

  // Nothing is made in the current directory.
  EXPECT_EQ(ListDir(box.Dir()), (std::vector<std::string>{"TAGS.TXT", "ZARPO.INI", "msgs", "trace.log", "zarpo"}));
  const long copy_open = Find(calls, 0, [](const Call& k) {
    return k.name.starts_with("open") && k.args.find("\"msgs\"") != std::string::npos &&
           k.args.find("O_TMPFILE") != std::string::npos;
  });
  ASSERT_GE(copy_open, 0) << "no unnamed copy made beside the message";
  const std::string copy_fd = std::to_string(calls[static_cast<std::size_t>(copy_open)].result);
  const long synced_at = Find(calls, copy_open, [&](const Call& k) { return k.name == "fsync" && k.args == copy_fd; });
  ASSERT_GE(synced_at, 0) << "the copy is never synced";
  const long named_at = Find(calls, 0, [](const Call& k) { return k.name == "linkat"; });
  EXPECT_GT(named_at, synced_at) << "the copy has a name before it is synced";
  const long rename = Find(calls, synced_at, [](const Call& k) {
    return k.name.starts_with("rename") && k.result == 0 && k.args.find("\"msgs/MSG.TXT\"") != std::string::npos;
  });
  ASSERT_GE(rename, 0) << "no successful rename over the message after the sync";

  const long dir_open = Find(calls, rename, [](const Call& k) {
    return k.name.starts_with("open") && k.args.find("\"msgs\"") != std::string::npos &&
           k.args.find("O_DIRECTORY") != std::string::npos;
  });
  ASSERT_GE(dir_open, 0) << "the message's directory is never opened after the rename";
  const std::string dir_fd = std::to_string(calls[static_cast<std::size_t>(dir_open)].result);
  EXPECT_GE(Find(calls, dir_open, [&](const Call& k) { return k.name == "fsync" && k.args == dir_fd; }), 0)
      << "the message's directory is never synced";
}

INSTANTIATE_TEST_SUITE_P(Cases, Durable, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The calls strace sees in one undisturbed run of run_spec, with strace's
// further arguments (a "-e trace=..." filter, injections); the run must
// complete.
std::vector<Call> CallsOfRun(const Sandbox& box, const RunSpec& run_spec, const std::vector<std::string>& strace_args) {
  RunSpec traced = run_spec;
  const std::string log_path = box.Path("calls.log");
  traced.wrapper = {"strace", "-qq", "-o", log_path};
  traced.wrapper.insert(traced.wrapper.end(), strace_args.begin(), strace_args.end());
  const RunResult r = box.Run(traced);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Call> calls = ParseTrace(ReadFile(log_path).value_or(""));
  ::unlink(log_path.c_str());
  return calls;
}

// strace's arguments that make the O_TMPFILE open of a run of run_spec
// fail as on a filesystem without unnamed files (it is the how-manieth
// openat; the run traces openat), or none when the filesystem is to have
// them.
std::vector<std::string> NoUnnamedFiles(const Sandbox& box, const RunSpec& run_spec, bool wanted) {
  if (!wanted) return {};
  const std::vector<Call> calls = CallsOfRun(box, run_spec, {"-e", "trace=openat"});
  const long at = Find(calls, 0, [](const Call& k) { return k.args.find("O_TMPFILE") != std::string::npos; });
  EXPECT_GE(at, 0) << "no unnamed copy made";
  return {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(at + 1)};
}

struct KillCase {
  const char* name;
  bool add;       // --add on the tagline file, else a run on the message
  bool cross_fs;  // the file lies on a tmpfs of its own
  // The filesystem makes no unnamed files (strace fails the O_TMPFILE
  // open): the copy has a name from the start.
  bool no_unnamed_files = false;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kKillCases[] = {
    {"message", false, false},
    {"message_across_filesystems", false, true},
    {"add", true, false},
    {"message_without_unnamed_files", false, false, true},
};

class ReplacementFault : public ::testing::TestWithParam<KillCase> {};

// Sets up the case's file in box (on a tmpfs of its own across
// filesystems): "" when it can run, else why not.
std::string SetUpCase(Sandbox& box, const KillCase& c, ReplacedFile& f) {
  if (::access("/usr/bin/strace", X_OK) != 0) return "strace is not installed";
  if (std::string why = box.MakeDirOrTmpfs("files", c.cross_fs, 1024 * 1024); !why.empty()) return why;
  f = SetUpReplacedFile(box, c.add);
  return "";
}


TEST_P(ReplacementFault, KilledAtEachCallNextRunCompletes) {
  const KillCase& c = GetParam();
  Sandbox box;
  ReplacedFile f;
  if (const std::string why = SetUpCase(box, c, f); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = box.Path("files");
  const std::string& file = f.path;
  const std::string& old_bytes = f.old_bytes;
  const std::string& new_bytes = f.new_bytes;
  RunSpec run_spec;
  run_spec.args = f.args;

  const std::vector<std::string> no_unnamed = NoUnnamedFiles(box, run_spec, c.no_unnamed_files);
  WriteFile(file, old_bytes);
  // Every call of one undisturbed run, from the copy (the tagline file's
  // lock) on.
  const std::vector<Call> calls = CallsOfRun(box, run_spec, no_unnamed);
  ASSERT_FALSE(calls.empty());
  const long first = Find(calls, 0, [&](const Call& k) {
    return c.add ? k.name == "flock" : k.args.find("O_TMPFILE") != std::string::npos;
  });
  ASSERT_GE(first, 0);
  std::map<std::string, int> seen;  // calls of each name so far
  int kills = 0;
  for (long i = 0; i < static_cast<long>(calls.size()); ++i) {
    const std::string& name = calls[static_cast<std::size_t>(i)].name;
    const int when = ++seen[name];
    // strace keeps one injection for a call: the opens stay unkilled
    // where one of them is to fail.
    if (i < first || (!no_unnamed.empty() && name == "openat")) continue;
    SCOPED_TRACE("killed at " + name + " #" + std::to_string(when));
    WriteFile(file, old_bytes);
    RunSpec killed = run_spec;
    const std::string traced_calls = name + (no_unnamed.empty() ? "" : ",openat");
    killed.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=" + traced_calls,
                      "-e", "inject=" + name + ":signal=SIGKILL:when=" + std::to_string(when)};
    killed.wrapper.insert(killed.wrapper.end(), no_unnamed.begin(), no_unnamed.end());
    const RunResult k = box.Run(killed);
    if (!k.exited && k.signal == SIGKILL) ++kills;
    const std::string after_kill = ReadFile(file).value_or("<missing>");
    ASSERT_TRUE(after_kill == old_bytes || after_kill == new_bytes) << SameBytes(after_kill, new_bytes).message();

    const RunResult next = box.Run(run_spec);
    ASSERT_EQ(next.status, 0) << next.err;
    if (!c.add) {
      EXPECT_EQ(Show(next.err), Show(""));
    }
    ASSERT_TRUE(SameBytes(ReadFile(file).value_or("<missing>"), new_bytes));
    ASSERT_EQ(ListDir(dir), std::vector<std::string>{c.add ? "TAGS.TXT" : "MSG.TXT"});
  }
  EXPECT_GT(kills, 10);
}

// The old file's name cannot be removed after the exchange (strace makes
// the unlink fail): the file is replaced, so the run completes and warns
// which name is left; the next run removes what was left.
TEST_P(ReplacementFault, OldNameNotRemovedReported) {
  const KillCase& c = GetParam();
  Sandbox box;
  ReplacedFile f;
  if (const std::string why = SetUpCase(box, c, f); !why.empty()) GTEST_SKIP() << why;
  RunSpec run_spec;
  run_spec.args = f.args;
  RunSpec refused = run_spec;
  refused.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e", "inject=unlink:error=EIO"};
  const RunResult r = box.Run(refused);
  EXPECT_EQ(r.status, 0);
  const std::string dir = c.add ? box.Path("files") : "files";
  const std::string file = c.add ? dir + "/TAGS.TXT" : dir + "/MSG.TXT";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(dir + "/\\.zarpo-[0-9a-f]{32}: Input/output error \\(the old " +
                                                 file + ", left there\\)\n")))
      << r.err;
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), f.new_bytes));
  EXPECT_EQ(ListDir(box.Path("files")).size(), 2u) << "the old file's name is not left";

  const RunResult next = box.Run(run_spec);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), f.new_bytes));
  EXPECT_EQ(ListDir(box.Path("files")), std::vector<std::string>{c.add ? "TAGS.TXT" : "MSG.TXT"});
}

// The last look at the file after its replacement fails (strace makes the
// last newfstatat fail): nobody changed the file, so the run completes and
// only warns that it could not look for a later save.
TEST_P(ReplacementFault, LastLookFailsNoFalseReport) {
  const KillCase& c = GetParam();
  Sandbox box;
  ReplacedFile f;
  if (const std::string why = SetUpCase(box, c, f); !why.empty()) GTEST_SKIP() << why;
  RunSpec traced;
  traced.args = f.args;
  const std::vector<Call> calls = CallsOfRun(box, traced, {"-e", "trace=newfstatat"});
  ASSERT_FALSE(calls.empty());
  WriteFile(f.path, f.old_bytes);

  RunSpec failing;
  failing.args = f.args;
  failing.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
                     "inject=newfstatat:error=EIO:when=" + std::to_string(calls.size())};
  const RunResult r = box.Run(failing);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(f.name + ": Input/output error (not checked for a save after the replacement)\n"));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), f.new_bytes));
  EXPECT_EQ(ListDir(box.Path("files")), std::vector<std::string>{c.add ? "TAGS.TXT" : "MSG.TXT"});
}

// The look at what the exchange took out fails, and so does putting it
// back: the report says what happened (not a change nobody made) and where
// the old file is, which holds it whole.
TEST_P(ReplacementFault, LookAfterExchangeAndPutBackFailReported) {
  const KillCase& c = GetParam();
  Sandbox box;
  ReplacedFile f;
  if (const std::string why = SetUpCase(box, c, f); !why.empty()) GTEST_SKIP() << why;
  RunSpec traced;
  traced.args = f.args;
  const std::vector<std::string> no_unnamed = NoUnnamedFiles(box, traced, c.no_unnamed_files);
  WriteFile(f.path, f.old_bytes);
  std::vector<std::string> strace_args = {"-e", "trace=newfstatat,renameat2,openat"};
  strace_args.insert(strace_args.end(), no_unnamed.begin(), no_unnamed.end());
  const std::vector<Call> calls = CallsOfRun(box, traced, strace_args);
  WriteFile(f.path, f.old_bytes);
  const long exchange =
      Find(calls, 0, [](const Call& k) { return k.args.find("RENAME_EXCHANGE") != std::string::npos; });
  const long look = Find(calls, exchange, [](const Call& k) { return k.name == "newfstatat"; });
  ASSERT_GE(exchange, 0);
  ASSERT_GE(look, 0);
  const auto nth = [&](long at) {
    return std::count_if(calls.begin(), calls.begin() + at + 1,
                         [&](const Call& k) { return k.name == calls[static_cast<std::size_t>(at)].name; });
  };

  RunSpec failing;
  failing.args = f.args;
  failing.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=newfstatat,renameat2,openat",
                     "-e", "inject=newfstatat:error=EIO:when=" + std::to_string(nth(look)),
                     "-e", "inject=renameat2:error=EIO:when=" + std::to_string(nth(exchange) + 1)};
  failing.wrapper.insert(failing.wrapper.end(), no_unnamed.begin(), no_unnamed.end());
  const RunResult r = box.Run(failing);
  EXPECT_EQ(r.status, 1);
  const std::string head = f.name + ": Input/output error checking it after the exchange; Input/output error " +
                           "putting it back, so the version it held is ";
  ASSERT_TRUE(r.err.starts_with(head)) << Show(r.err);
  const std::string old_copy = r.err.substr(head.size(), r.err.size() - head.size() - 1);
  EXPECT_TRUE(SameBytes(ReadFile(old_copy.starts_with("/") ? old_copy : box.Path(old_copy)).value_or("<missing>"),
                        f.old_bytes));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), f.new_bytes));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacementFault, ::testing::ValuesIn(kKillCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A step of the replacement fails (strace makes the call fail), or the
// filesystem refuses it: before the exchange every failure is one line,
// exit 1, the file as it was and nothing left beside it; without the
// exchange the check comes right before a plain rename; after it the file
// is replaced, and a clean-up that fails is a warning, exit 0.
struct RefusedCase {
  const char* name;
  bool add;
  const char* inject;  // strace's inject= for the call named first
  int status;
  const char* err;  // "%f" for the file's name as the run gives it, "%d" for its directory
  bool xattr = false;          // the file has a user.* extended attribute
  bool open_for_writing = false;  // another program holds the file open for writing
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"message_exchange_invalid", false, "renameat2:error=EINVAL:when=1", 0, ""},
    {"message_exchange_not_supported", false, "renameat2:error=EOPNOTSUPP:when=1", 0, ""},
    {"add_exchange_invalid", true, "renameat2:error=EINVAL:when=1", 0, ""},
    {"message_write_disk_full", false, "write:error=ENOSPC:when=1", 1, "%f: No space left on device\n"},
    {"add_write_disk_full", true, "write:error=ENOSPC:when=1", 1, "%f: No space left on device\n"},
    {"message_owner_refused", false, "fchown:error=EPERM", 1, "%f: access error\n"},
    {"message_mode_refused", false, "fchmod:error=EPERM", 1, "%f: access error\n"},
    {"add_mode_fails", true, "fchmod:error=EIO", 1, "%f: Input/output error\n"},
    {"message_xattr_fails", false, "fsetxattr:error=EIO", 1, "%f: Input/output error\n", true},
    {"message_xattr_refused", false, "fsetxattr:error=EPERM", 1, "%f: access error\n", true},
    {"message_xattr_list_unreadable", false, "flistxattr:error=EIO:when=1", 1, "%f: Input/output error\n", true},
    {"add_xattr_value_unreadable", true, "fgetxattr:error=EIO:when=1", 1, "%f: Input/output error\n", true},
    {"message_copy_xattr_list_unreadable", false, "flistxattr:error=EPERM:when=2", 1, "%f: access error\n", true},
    {"message_copy_sync_fails", false, "fsync:error=EIO:when=1", 1, "%f: Input/output error\n"},
    {"add_copy_sync_fails", true, "fsync:error=EIO:when=1", 1, "%f: Input/output error\n"},
    {"message_copy_not_named", false, "linkat:error=ENOSPC", 1, "%f: No space left on device\n"},
    {"message_exchange_fails", false, "renameat2:error=EIO:when=1", 1, "%f: Input/output error\n"},
    {"add_exchange_fails", true, "renameat2:error=EIO:when=1", 1, "%f: Input/output error\n"},
    {"message_open_for_writing", false, "renameat2:error=EIO:when=2", 1,
     "%f: open for writing by another program\n", false, true},
    {"message_directory_sync_fails", false, "fsync:error=EIO:when=2", 0,
     "%d: Input/output error (the directory is not synced)\n"},
    {"add_directory_sync_fails", true, "fsync:error=EIO:when=2", 0,
     "%d: Input/output error (the directory is not synced)\n"},
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, ReplacedOrReported) {
  const RefusedCase& c = GetParam();
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  box.MakeDir("files");
  const ReplacedFile f = SetUpReplacedFile(box, c.add);
  if (c.xattr && ::setxattr(f.path.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  int writer = -1;
  if (c.open_for_writing) writer = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
  RunSpec run_spec;
  run_spec.args = f.args;
  run_spec.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                      std::string("inject=") + c.inject};
  const RunResult r = box.Run(run_spec);
  if (writer >= 0) ::close(writer);
  std::string err = c.err;
  if (const std::size_t at = err.find("%f"); at != std::string::npos) err.replace(at, 2, f.name);
  if (const std::size_t at = err.find("%d"); at != std::string::npos) {
    err.replace(at, 2, c.add ? box.Path("files") : "files");
  }
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(Show(r.err), Show(err));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), c.status == 0 ? f.new_bytes : f.old_bytes));
  EXPECT_EQ(ListDir(box.Path("files")), std::vector<std::string>{c.add ? "TAGS.TXT" : "MSG.TXT"});
  if (c.xattr) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(f.path.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& i) { return std::string(i.param.name); });

// The copy of a tagline file is made, and written as the file is read,
// before it is known whether the file holds the tagline. When it does, a
// copy that cannot be made or written is no failure: exit 0, the file as it
// was and nothing beside it. When it does not, that is the change's failure.
struct HeldCase {
  const char* name;
  const char* inject;  // strace's inject= for the call named first; nullptr: the directory is read-only
  bool held;
  int status;
  const char* err;  // "%f" for the file's name
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

const HeldCase kHeld[] = {
    {"held_copy_write_fails", "write:error=ENOSPC:when=1", true, 0, "already in %f: Second\n"},
    {"held_copy_not_made", nullptr, true, 0, "already in %f: Second\n"},
    {"new_copy_not_made", nullptr, false, 1, "%f: access error\n"},
};

class CopyWhileRead : public ::testing::TestWithParam<HeldCase> {};

TEST_P(CopyWhileRead, FailsOnlyTheChange) {
  const HeldCase& c = GetParam();
  Sandbox box;
  box.MakeDir("files", 0777);
  const ReplacedFile f = SetUpReplacedFile(box, true);
  const std::string before = c.held ? f.new_bytes : f.old_bytes;
  box.Write("files/TAGS.TXT", before, 0666);
  RunSpec run_spec;
  run_spec.args = f.args;
  if (c.inject != nullptr) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    run_spec.wrapper = {"strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                        std::string("inject=") + c.inject};
  } else {
    // Root ignores the mode bits: the run is made as nobody.
    if (const std::string why = RunAsNobodyWhenRoot(run_spec); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(box.Path("files").c_str(), 0555), 0);
  }
  const RunResult r = box.Run(run_spec);
  std::string err = c.err;
  err.replace(err.find("%f"), 2, f.name);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(Show(r.err), Show(err));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), before));
  EXPECT_EQ(ListDir(box.Path("files")), std::vector<std::string>{"TAGS.TXT"});
  ::chmod(box.Path("files").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyWhileRead, ::testing::ValuesIn(kHeld),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
