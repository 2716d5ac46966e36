// How the rewritten message takes the old one's place: wherever the message
// lies, whatever its mode and owner, through a symbolic link, with nothing
// written in the current directory; and how a save by an editor at any step
// of the replacement, of the message or of the tagline file, is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// A file named as the old work file in the current directory is nobody's
// business of a run: it stays as it was.
TEST(Replace, OldWorkFileNameLeftAlone) {
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage());
  const std::string other(10000, '#');
  box.Write("ZARPO.$$$", other, 0600);
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), WorkedExpected()));
  EXPECT_EQ(box.Read("ZARPO.$$$"), other);
}

// The copy is made beside the message and takes its name and place; the
// current directory gets nothing, and need not be writable.
struct PlaceCase {
  const char* name;
  const char* cwd;      // relative to the sandbox
  const char* msg_dir;  // where the message lies, relative to the sandbox
  bool absolute;        // message named by its absolute path
  const char* arg;      // message name as given when not absolute
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

const PlaceCase kPlaces[] = {
    {"same_directory", "work", "work", false, "MSG.TXT"},
    {"subdirectory", "work", "work/msgs", false, "msgs/MSG.TXT"},
    {"sibling_directory", "work", "msgs", false, "../msgs/MSG.TXT"},
    {"absolute_path", "work", "msgs", true, ""},
    {"dot_segments", "work", "msgs", false, "./../msgs/./MSG.TXT"},
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, MessageAnywhereOnTheSameFilesystem) {
  const PlaceCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("work");
  box.MakeDir(c.msg_dir);
  const std::string msg = box.Path(std::string(c.msg_dir) + "/MSG.TXT");
  WriteFile(msg, WorkedMessage());
  RunSpec run_spec;
  run_spec.cwd = box.Path(c.cwd);
  run_spec.args = {c.absolute ? msg : c.arg, "net"};
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(ReadFile(msg).value_or(""), WorkedExpected()));
  EXPECT_EQ(ListDir(box.Path(c.msg_dir)), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_FALSE(box.Has(std::string(c.cwd) + "/ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Place, ::testing::ValuesIn(kPlaces),
                         [](const auto& i) { return std::string(i.param.name); });

class Mode : public ::testing::TestWithParam<mode_t> {};

TEST_P(Mode, PermissionBitsKept) {
  const mode_t mode = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage(), mode);
  ::umask(077);  // the new file must not take its mode from the umask
  const RunResult r = box.Run({"MSG.TXT", "net"});
  ::umask(022);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), WorkedExpected()));
  EXPECT_EQ(Lstat(box.Path("MSG.TXT")).st_mode & 07777, mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mode, ::testing::Values(0600, 0640, 0644, 0664, 0666, 0755, 0444, 01644, 02755, 04755),
                         [](const auto& i) { return ModeName(i.param); });

// Without privilege a write to a file clears its set-user-ID and
// set-group-ID bits, so the mode must be set after the last write. As root
// the run is made as nobody on a message nobody owns.
class ModeUnprivileged : public ::testing::TestWithParam<mode_t> {};

TEST_P(ModeUnprivileged, SpecialBitsKept) {
  const mode_t mode = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("work", 0777);
  box.Write("work/MSG.TXT", WorkedMessage(), mode);
  RunSpec run_spec;
  if (const std::string why = RunAsNobodyWhenRoot(run_spec); !why.empty()) GTEST_SKIP() << why;
  if (IsRoot()) {
    ASSERT_EQ(::chown(box.Path("work/MSG.TXT").c_str(), *run_spec.uid, *run_spec.gid), 0);
    ASSERT_EQ(::chmod(box.Path("work/MSG.TXT").c_str(), mode), 0);  // chown cleared them
  }
  ASSERT_EQ(Lstat(box.Path("work/MSG.TXT")).st_mode & 07777, mode);
  run_spec.cwd = box.Path("work");
  run_spec.args = {"MSG.TXT", "net"};
  const RunResult r = box.Run(run_spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("work/MSG.TXT").value_or(""), WorkedExpected()));
  EXPECT_EQ(Lstat(box.Path("work/MSG.TXT")).st_mode & 07777, mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeUnprivileged, ::testing::Values(0640, 02755, 04755, 06750),
                         [](const auto& i) { return ModeName(i.param); });

TEST(Replace, OwnerAndGroupKeptAsRoot) {
  if (!IsRoot()) GTEST_SKIP() << "changing a file's owner needs root";
  const auto uid = NobodyUid();
  const auto gid = NogroupGid();
  if (!uid || !gid) GTEST_SKIP() << "no user nobody / group nogroup on this system";
  Sandbox box;
  UseWorkedTagline(box);
  box.Write("MSG.TXT", WorkedMessage(), 0640);
  ASSERT_EQ(::chown(box.Path("MSG.TXT").c_str(), *uid, *gid), 0);
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameBytes(box.Read("MSG.TXT").value_or(""), WorkedExpected()));
  const struct stat st = Lstat(box.Path("MSG.TXT"));
  EXPECT_EQ(st.st_uid, *uid);
  EXPECT_EQ(st.st_gid, *gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A message named through a symbolic link: the file it points to is
// rewritten and the link stays as it was.
struct LinkCase {
  const char* name;
  const char* link;    // the name given to zarpo
  const char* target;  // what the link holds
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinks[] = {
    {"relative_link", "MSG.TXT", "store/real.txt"},
    {"link_in_other_dir", "links/MSG.TXT", "../store/real.txt"},
    {"absolute_link", "MSG.TXT", "@DIR@/store/real.txt"},
    {"link_to_link", "MSG.TXT", "store/hop"},  // store/hop -> real.txt
};

class Link : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Link, TargetRewrittenLinkStays) {
  const LinkCase& c = GetParam();
  Sandbox box;
  UseWorkedTagline(box);
  box.MakeDir("store");
  box.MakeDir("links");
  box.Write("store/real.txt", WorkedMessage(), 0640);
  ASSERT_EQ(::symlink("real.txt", box.Path("store/hop").c_str()), 0);
  std::string target = c.target;
  if (target.starts_with("@DIR@")) target = box.Dir() + target.substr(5);
  ASSERT_EQ(::symlink(target.c_str(), box.Path(c.link).c_str()), 0);

  const RunResult r = box.Run({c.link, "net"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(box.Read("store/real.txt").value_or(""), WorkedExpected()));
  EXPECT_TRUE(S_ISLNK(Lstat(box.Path(c.link)).st_mode));
  char buf[4096];
  const ssize_t n = ::readlink(box.Path(c.link).c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), target);
  EXPECT_TRUE(S_ISLNK(Lstat(box.Path("store/hop")).st_mode));
  EXPECT_EQ(Lstat(box.Path("store/real.txt")).st_mode & 07777, 0640u);
  EXPECT_EQ(ListDir(box.Path("store")), (std::vector<std::string>{"hop", "real.txt"}));
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Link, ::testing::ValuesIn(kLinks),
                         [](const auto& i) { return std::string(i.param.name); });

// Names are used in full, however long: a message name of 200 characters in
// a directory of 200 more, and an areatag of 300.
TEST(Replace, LongNamesUsedInFull) {
  Sandbox box;
  const std::string areatag = std::string(300, 'a');
  box.Write("ZARPO.INI", "default " + box.Path("TAGS.TXT") + "\n" + areatag + " " + box.Path("LONG.TXT") + "\n");
  box.Write("TAGS.TXT", "Wrong tagline\n");
  box.Write("LONG.TXT", "Long areatag tagline\n");
  const std::string dir = std::string(200, 'd');
  const std::string name = dir + "/" + std::string(200, 'm') + ".txt";
  box.MakeDir(dir);
  box.Write(name, "Hi\n");
  const RunResult r = box.Run({name, areatag});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.Read(name), "Hi\n\n... Long areatag tagline\n");
  EXPECT_EQ(ListDir(box.Path(dir)).size(), 1u);
}

// A message that already holds a tagline still goes through the work file.
TEST(Replace, TaglinePresentLeftAsItIs) {
  Sandbox box;
  UseWorkedTagline(box);
  // A CR inside a line, which a copy through the text rules would lose.
  const std::string message = "Hi\n... Mi\rne\n--- Ed\n";
  box.Write("MSG.TXT", message);
  struct stat before {};
  ASSERT_EQ(::stat(box.Path("MSG.TXT").c_str(), &before), 0);
  const RunResult r = box.Run({"MSG.TXT", "net"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.Read("MSG.TXT"), message);
  struct stat after {};
  ASSERT_EQ(::stat(box.Path("MSG.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

// ---------------------------------------------------------------------------
// An editor saves the file while the run is held at one step of its
// replacement, by renaming a new file over it or by writing it in place.
// Whatever the step, the save is what the file holds afterwards, the run
// says so (exit status 1), and nothing is left beside the file.

const HeldStep kSteps[] = {
    {"message_copy_sync", false, "fsync", SYS_fsync, 1, false},
    {"message_copy_named", false, "linkat", SYS_linkat, 1, true},
    {"message_exchange", false, "renameat2", SYS_renameat2, 1, false},
    {"message_after_exchange", false, "renameat2", SYS_renameat2, 1, true},
    {"message_old_name_removed", false, "unlink", SYS_unlink, 1, false},
    {"message_directory_sync", false, "fsync", SYS_fsync, 2, false},
    {"add_copy_sync", true, "fsync", SYS_fsync, 1, false},
    {"add_copy_named", true, "linkat", SYS_linkat, 1, true},
    {"add_exchange", true, "renameat2", SYS_renameat2, 1, false},
    {"add_after_exchange", true, "renameat2", SYS_renameat2, 1, true},
    {"add_old_name_removed", true, "unlink", SYS_unlink, 1, false},
    {"add_directory_sync", true, "fsync", SYS_fsync, 2, false},
};

enum class Save { kByRename, kInPlace };

void PrintTo(Save s, std::ostream* os) { *os << (s == Save::kByRename ? "by rename" : "in place"); }

class SavedDuringReplacement : public ::testing::TestWithParam<std::tuple<HeldStep, Save>> {};

TEST_P(SavedDuringReplacement, SaveKept) {
  const auto& [step, save] = GetParam();
  if (HoldAt(step.call).empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  const std::string dir = box.MakeDir("files");
  const ReplacedFile f = SetUpReplacedFile(box, step.add);
  const std::string& file = f.path;
  const std::vector<std::string> cwd_before = ListDir(box.Dir());
  Process p = StartHeld(box, step, f);
  ASSERT_FALSE(HasFailure());
  // Nothing of the run shows in the current directory, at any step.
  EXPECT_EQ(ListDir(box.Dir()), cwd_before);
  const std::string saved = "Saved by the editor meanwhile\r\n";
  const auto save_in_place = [&file, &saved](int flags) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | flags);
    if (fd < 0) return false;
    const bool whole = ::write(fd, saved.data(), saved.size()) == static_cast<ssize_t>(saved.size());
    return ::close(fd) == 0 && whole;
  };
  std::future<bool> written;
  if (save == Save::kByRename) {
    WriteFile(box.Path("files/saved.tmp"), saved);
    ASSERT_EQ(::rename(box.Path("files/saved.tmp").c_str(), file.c_str()), 0);
  } else if (!save_in_place(O_NONBLOCK)) {
    // The run holds a lease on the file: the open waits until the run lets
    // it go, so it is made beside the test, which lets the run go on.
    ASSERT_EQ(errno, EWOULDBLOCK);
    written = std::async(std::launch::async, [&save_in_place] { return save_in_place(0); });
  }
  ReleaseHold(p);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  if (written.valid()) {
    ASSERT_EQ(written.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the save never got through";
    EXPECT_TRUE(written.get());
  }
  ASSERT_TRUE(r) << "the run hangs";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(Show(r->err), Show(f.name + (step.add ? ": changed by another program meanwhile; not changed\n"
                                                  : ": changed while zarpo ran\n")));
  EXPECT_TRUE(SameBytes(ReadFile(file).value_or("<missing>"), saved));
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{step.add ? "TAGS.TXT" : "MSG.TXT"});
  EXPECT_FALSE(box.Has("ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedDuringReplacement,
                         ::testing::Combine(::testing::ValuesIn(kSteps),
                                            ::testing::Values(Save::kByRename, Save::kInPlace)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == Save::kByRename ? "_by_rename" : "_in_place");
                         });

// What the exchange takes out stands under the copy's name until the run
// has judged it. When it is an editor's save (here put there while the run
// is held right after its exchange), a run on another file of the same
// directory, whose sweep looks at that name, leaves it alone, and the run
// puts it back: the save is the message, and the run says so.
TEST(Replace, SaveTakenOutIsNeverSwept) {
  const HeldStep step = {"message_after_exchange", false, "renameat2", SYS_renameat2, 1, true};
  if (HoldAt(step.call).empty()) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  const std::string dir = box.MakeDir("files");
  const ReplacedFile f = SetUpReplacedFile(box, false);
  box.Write("files/OTHER.TXT", WorkedMessage());
  Process p = StartHeld(box, step, f);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> taken_out;
  for (const std::string& n : ListDir(dir)) {
    if (n.starts_with(".zarpo-")) taken_out.push_back(n);
  }
  ASSERT_EQ(taken_out.size(), 1u);
  const std::string saved = "Saved by the editor meanwhile\r\n";
  WriteFile(box.Path("files/saved.tmp"), saved);
  ASSERT_EQ(::rename(box.Path("files/saved.tmp").c_str(), (dir + "/" + taken_out[0]).c_str()), 0);

  const RunResult other = box.Run({"files/OTHER.TXT", "net"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(ReadFile(dir + "/" + taken_out[0]), saved) << "the sweep took the save";

  ReleaseHold(p);
  const std::optional<RunResult> r = p.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(r) << "the run hangs";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(Show(r->err), Show(f.name + ": changed while zarpo ran\n"));
  EXPECT_TRUE(SameBytes(ReadFile(f.path).value_or("<missing>"), saved));
  EXPECT_TRUE(SameBytes(box.Read("files/OTHER.TXT").value_or("<missing>"), WorkedExpected()));
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"MSG.TXT", "OTHER.TXT"}));
}

}  // namespace
}  // namespace zarpo::blackbox
