// The rewritten message keeps the message's ACL and extended attributes,
// and its permissions never widen: beside the work file, across
// filesystems either way (also from a filesystem without attributes), and
// where the current directory hands its own default ACL to new files. The acl and attr tools set them up and dump
// them (getfattr -d -m - -e hex: every attribute, the ACL included); the
// dump afterwards must equal the dump before, byte for byte.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command line; its standard output and exit status.
Command Sh(const std::string& line) {
  Command c;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((line + " 2>&1").c_str(), "r"), ::pclose);
  if (!p) return c;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0) c.out.append(buf.data(), n);
  c.status = ::pclose(p.release());
  return c;
}

bool HaveTools() {
  return ::access("/usr/bin/setfacl", X_OK) == 0 && ::access("/usr/bin/setfattr", X_OK) == 0 &&
         ::access("/usr/bin/getfattr", X_OK) == 0;
}

struct AttrCase {
  const char* name;
  const char* cwd;      // "" = the sandbox; "fs" is a tmpfs
  const char* msg_dir;  // where the message lies
  mode_t mode;          // the message's mode before its ACL
  const char* acl;      // setfacl -m entries for the message ("" = none)
  const char* xattr;    // a user.* attribute to set ("" = none)
  const char* cwd_default_acl;  // setfacl -d -m entries for cwd ("" = none)
};

void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

// The ACL of the report: the owning group may read only, a named user may
// write, so the mask (the mode's group bits) is rw-.
const AttrCase kCases[] = {
    {"same_filesystem", "", "msgs", 0600, "u:nobody:rw,g::r", "user.note", ""},
    {"message_on_tmpfs", "", "fs", 0600, "u:nobody:rw,g::r", "user.note", ""},
    {"cwd_on_tmpfs", "fs", "msgs", 0600, "u:nobody:rw,g::r", "user.note", ""},
    {"set_id_bits_with_acl", "", "msgs", 02750, "u:nobody:r,g::-", "", ""},
    // New files in cwd inherit its default ACL; the message has none and
    // must not gain one.
    {"cwd_default_acl_not_taken", "cwd", "msgs", 0640, "", "", "u:nobody:rwx,g::rwx,o::rwx"},
    {"cwd_default_acl_message_acl_kept", "cwd", "msgs", 0600, "u:nobody:r", "user.note", "u:nobody:rwx"},
    // A work file that can take no attribute at all (ramfs): the run still
    // completes, and the copy beside the message takes them.
    {"cwd_without_attributes", "ram", "msgs", 0600, "u:nobody:rw,g::r", "user.note", ""},
};

// A ramfs on dir for the length of a test (it has no extended attributes).
class Ramfs {
 public:
  explicit Ramfs(const std::string& dir) : dir_(dir) {
    if (::mount("ramfs", dir.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0) mounted_ = true;
  }
  ~Ramfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Ramfs(const Ramfs&) = delete;
  Ramfs& operator=(const Ramfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

class Attributes : public ::testing::TestWithParam<AttrCase> {};

TEST_P(Attributes, KeptAndNeverWidened) {
  const AttrCase& c = GetParam();
  if (!HaveTools()) GTEST_SKIP() << "the acl and attr tools (setfacl, setfattr, getfattr) are not installed";
  Sandbox box;
  if (std::string(c.cwd) == "fs" || std::string(c.msg_dir) == "fs") {
    if (const std::string why = box.MountTmpfs("fs", 1024 * 1024); !why.empty()) GTEST_SKIP() << why;
  }
  for (const char* d : {c.cwd, c.msg_dir}) {
    if (*d != '\0' && std::string(d) != "fs") box.MakeDir(d);
  }
  std::optional<Ramfs> ram;
  if (std::string(c.cwd) == "ram") {
    if (!IsRoot()) GTEST_SKIP() << "mounting a ramfs needs root";
    if (!ram.emplace(box.Path("ram")).Mounted()) GTEST_SKIP() << "mount -t ramfs refused";
  }
  UseWorkedTagline(box);
  const std::string msg = box.Path(std::string(c.msg_dir) + "/MSG.TXT");
  WriteFile(msg, WorkedMessage(), c.mode);
  if (*c.acl != '\0') {
    const Command set = Sh("setfacl -m " + std::string(c.acl) + " " + msg);
    if (set.status != 0) GTEST_SKIP() << "no ACL on this filesystem: " << set.out;
  }
  if (*c.xattr != '\0') {
    const Command set = Sh("setfattr -n " + std::string(c.xattr) + " -v kept " + msg);
    if (set.status != 0) GTEST_SKIP() << "no user attributes on this filesystem: " << set.out;
  }
  const std::string cwd = *c.cwd == '\0' ? box.Dir() : box.Path(c.cwd);
  if (*c.cwd_default_acl != '\0') {
    const Command set = Sh("setfacl -d -m " + std::string(c.cwd_default_acl) + " " + cwd);
    if (set.status != 0) GTEST_SKIP() << "no default ACL on this filesystem: " << set.out;
  }
  const std::string dump = "getfattr --absolute-names -d -m - -e hex " + msg;
  const Command before = Sh(dump);
  ASSERT_EQ(before.status, 0) << before.out;
  const mode_t mode_before = Lstat(msg).st_mode & 07777;

  RunSpec run_spec;
  run_spec.cwd = cwd;
  run_spec.args = {msg, "net"};
  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_TRUE(SameBytes(ReadFile(msg).value_or("<missing>"), WorkedExpected()));
  const Command after = Sh(dump);
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(Lstat(msg).st_mode & 07777, mode_before);
  EXPECT_EQ(ListDir(box.Path(c.msg_dir)), (std::vector<std::string>{"MSG.TXT"}));
  EXPECT_FALSE(Exists(cwd + "/ZARPO.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Attributes, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarpo::blackbox
