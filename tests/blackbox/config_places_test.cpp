// Where ZARPO.INI is looked for, seen from outside: beside the program, then
// $XDG_CONFIG_HOME/zarpo (or $HOME/.config/zarpo), then the system place,
// which the test build keeps in sysroot/etc/zarpo beside the program. Every
// candidate tagline file holds one line naming itself, so the tagline tells
// which ZARPO.INI was read and against which directory its relative name was
// taken. Each case runs twice: on a message, and with --print.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/harness.h"

namespace zarpo::blackbox {
namespace {

// The places, relative to the sandbox.
constexpr const char* kBeside = "ZARPO.INI";
constexpr const char* kHome = "home/.config/zarpo/ZARPO.INI";
constexpr const char* kXdg = "xdg/zarpo/ZARPO.INI";
constexpr const char* kSystem = "sysroot/etc/zarpo/ZARPO.INI";

// What stands at a place: a file with this text ("@" is the sandbox
// directory), a directory, or a symbolic link to nowhere.
struct Entry {
  enum Kind { kFile, kDirectory, kDanglingLink } kind = kFile;
  std::string text;
};
Entry File(std::string text) { return {Entry::kFile, std::move(text)}; }
const Entry kDirectory{Entry::kDirectory, ""};
const Entry kDangling{Entry::kDanglingLink, ""};

struct PlaceCase {
  const char* name;
  std::map<std::string, Entry> files;
  // Environment; "@" is the sandbox directory. HOME is @/home unless it is
  // given here; the value nullopt leaves the variable unset.
  std::map<std::string, std::optional<std::string>> env;
  std::string chosen;  // the tagline file that serves, or "" for a failure
  std::string err;     // the standard error stream ("@": the sandbox)
  std::string areatag = "net";
  bool as_nobody = false;  // run as nobody (root only), for permissions
  mode_t mode = 0644;      // of the files written
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
    text.replace(at, 1, dir);
  }
  return text;
}

const std::string kRel = "default t.txt\n";

const PlaceCase kCases[] = {
    {"beside_program_first_names_from_cwd",
     {{kBeside, File(kRel)}, {kHome, File(kRel)}, {kSystem, File(kRel)}}, {}, "cwd/t.txt", ""},
    {"home_config_names_from_its_directory", {{kHome, File(kRel)}, {kSystem, File(kRel)}}, {},
     "home/.config/zarpo/t.txt", ""},
    {"xdg_config_home_before_home", {{kXdg, File(kRel)}, {kHome, File(kRel)}, {kSystem, File(kRel)}},
     {{"XDG_CONFIG_HOME", "@/xdg"}}, "xdg/zarpo/t.txt", ""},
    {"xdg_config_home_empty_means_home", {{kXdg, File(kRel)}, {kHome, File(kRel)}}, {{"XDG_CONFIG_HOME", ""}},
     "home/.config/zarpo/t.txt", ""},
    {"xdg_config_home_relative_ignored", {{"cwd/xdg/zarpo/ZARPO.INI", File(kRel)}, {kHome, File(kRel)}},
     {{"XDG_CONFIG_HOME", "xdg"}}, "home/.config/zarpo/t.txt", ""},
    {"xdg_config_home_replaces_home", {{kHome, File(kRel)}, {kSystem, File(kRel)}},
     {{"XDG_CONFIG_HOME", "@/xdg"}}, "sysroot/etc/zarpo/t.txt", ""},
    {"system_names_from_its_directory", {{kSystem, File(kRel)}}, {}, "sysroot/etc/zarpo/t.txt", ""},
    {"system_without_home", {{kSystem, File(kRel)}}, {{"HOME", std::nullopt}}, "sysroot/etc/zarpo/t.txt", ""},
    {"home_not_a_directory_skipped", {{kSystem, File(kRel)}}, {{"HOME", "@/cwd/t.txt"}},
     "sysroot/etc/zarpo/t.txt", ""},
    {"absolute_name_kept", {{kHome, File("default @/abs/t.txt\n")}}, {}, "abs/t.txt", ""},
    {"later_entry_wins_in_user_file", {{kHome, File("default t.txt\nnet abs.txt\n")}}, {},
     "home/.config/zarpo/abs.txt", ""},
    {"dangling_link_beside_is_no_file", {{kBeside, kDangling}, {kHome, File(kRel)}}, {},
     "home/.config/zarpo/t.txt", ""},
    // A file that is there but cannot be read ends the search.
    {"directory_beside_stops_search", {{kBeside, kDirectory}, {kHome, File(kRel)}}, {}, "",
     "@/ZARPO.INI: not a regular file\n"},
    {"directory_in_home_stops_search", {{kHome, kDirectory}, {kSystem, File(kRel)}}, {}, "",
     "@/home/.config/zarpo/ZARPO.INI: not a regular file\n"},
    {"unreadable_home_file_stops_search", {{kHome, File(kRel)}, {kSystem, File(kRel)}}, {}, "",
     "@/home/.config/zarpo/ZARPO.INI: access error\n", "net", true, 0600},
    // A file that is read and has no entry for the areatag ends it too.
    {"no_entry_in_home_file_stops_search", {{kHome, File("comp c.txt\n")}, {kSystem, File(kRel)}}, {}, "",
     "@/home/.config/zarpo/ZARPO.INI: no tagline file for areatag \"net\"\n"},
    {"missing_tagline_file_named_with_its_directory", {{kHome, File("default gone.txt\n")}}, {}, "",
     "@/home/.config/zarpo/gone.txt: no entity\n"},
    {"none_found", {}, {}, "",
     "@/ZARPO.INI: no entity\nneither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    {"none_found_xdg", {}, {{"XDG_CONFIG_HOME", "@/xdg"}}, "",
     "@/ZARPO.INI: no entity\nneither @/xdg/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    // A file of the name in another case is no ZARPO.INI, but is named.
    {"other_case_beside_named", {{"zarpo.ini", File(kRel)}}, {}, "",
     "@/ZARPO.INI: no entity\nzarpo: found \"@/zarpo.ini\"; the name must be ZARPO.INI\n"
     "neither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    {"other_case_in_home_named",
     {{"home/.config/zarpo/Zarpo.Ini", File(kRel)}, {"sysroot/etc/zarpo/ZARPO.ini", File(kRel)}}, {}, "",
     "@/ZARPO.INI: no entity\nzarpo: found \"@/home/.config/zarpo/Zarpo.Ini\"; the name must be ZARPO.INI\n"
     "neither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    {"other_case_in_system_named", {{"sysroot/etc/zarpo/zarpo.INI", File(kRel)}}, {}, "",
     "@/ZARPO.INI: no entity\nzarpo: found \"@/sysroot/etc/zarpo/zarpo.INI\"; the name must be ZARPO.INI\n"
     "neither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    // Only a file is named: a directory or a dangling link of that name is
    // none, and the search for one goes on.
    {"other_case_directory_or_link_not_named",
     {{"Zarpo.ini", kDirectory}, {"zarpo.INI", kDangling}, {"home/.config/zarpo/zarpo.ini", File(kRel)}}, {}, "",
     "@/ZARPO.INI: no entity\nzarpo: found \"@/home/.config/zarpo/zarpo.ini\"; the name must be ZARPO.INI\n"
     "neither @/home/.config/zarpo/ZARPO.INI nor @/sysroot/etc/zarpo/ZARPO.INI exists\n"},
    {"none_found_without_home", {}, {{"HOME", std::nullopt}}, "",
     "@/ZARPO.INI: no entity\nneither $HOME/.config/zarpo/ZARPO.INI (HOME is not set) nor "
     "@/sysroot/etc/zarpo/ZARPO.INI exists\n"},
};

// Makes relative and the directories above it.
void MakeDirs(const Sandbox& box, const std::string& relative) {
  for (std::size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1)) {
    box.MakeDir(relative.substr(0, at));
  }
  box.MakeDir(relative);
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes the case's places and every candidate tagline file; returns the
// environment of the run.
std::map<std::string, std::string> Prepare(const Sandbox& box, const PlaceCase& c) {
  for (const char* dir : {"cwd", "abs", "home/.config/zarpo", "xdg/zarpo", "sysroot/etc/zarpo"}) MakeDirs(box, dir);
  for (const char* f : {"t.txt", "cwd/t.txt", "abs/t.txt", "home/.config/zarpo/t.txt", "home/.config/zarpo/abs.txt",
                        "xdg/zarpo/t.txt", "sysroot/etc/zarpo/t.txt"}) {
    box.Write(f, std::string("from ") + f + "\n");
  }
  for (const auto& [path, entry] : c.files) {
    if (path.find('/') != std::string::npos) MakeDirs(box, Parent(path));
    switch (entry.kind) {
      case Entry::kFile: box.Write(path, Expand(entry.text, box.Dir()), c.mode); break;
      case Entry::kDirectory: box.MakeDir(path); break;
      case Entry::kDanglingLink:
        EXPECT_EQ(::symlink(box.Path("nowhere").c_str(), box.Path(path).c_str()), 0);
        break;
    }
  }
  std::map<std::string, std::string> env = {{"HOME", box.Path("home")}};
  for (const auto& [k, v] : c.env) {
    if (v) {
      env[k] = Expand(*v, box.Dir());
    } else {
      env.erase(k);
    }
  }
  return env;
}

class Places : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Places, OnAMessage) {
  const PlaceCase& c = GetParam();
  if (c.as_nobody && (!IsRoot() || !NobodyUid() || !NogroupGid())) GTEST_SKIP() << "needs root and nobody";
  Sandbox box;
  RunSpec run_spec;
  run_spec.env = Prepare(box, c);
  box.Write("cwd/MSG.TXT", "Hi\n", 0666);
  if (c.as_nobody) {
    ::chmod(box.Path("cwd").c_str(), 0777);
    run_spec.uid = NobodyUid();
    run_spec.gid = NogroupGid();
  }
  run_spec.args = {"MSG.TXT", c.areatag};
  run_spec.cwd = box.Path("cwd");

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(Show(r.err), Show(Expand(c.err, box.Dir())));
  EXPECT_EQ(r.out, "");
  if (c.chosen.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(box.Read("cwd/MSG.TXT"), "Hi\n");
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Show(box.Read("cwd/MSG.TXT").value_or("")), Show("Hi\n\n... from " + c.chosen + "\n"));
  }
}

TEST_P(Places, WithPrint) {
  const PlaceCase& c = GetParam();
  if (c.as_nobody && (!IsRoot() || !NobodyUid() || !NogroupGid())) GTEST_SKIP() << "needs root and nobody";
  Sandbox box;
  RunSpec run_spec;
  run_spec.env = Prepare(box, c);
  if (c.as_nobody) {
    run_spec.uid = NobodyUid();
    run_spec.gid = NogroupGid();
  }
  run_spec.args = {"--print", c.areatag};
  run_spec.cwd = box.Path("cwd");
  const std::vector<std::string> before = ListDir(box.Path("cwd"));

  const RunResult r = box.Run(run_spec);

  EXPECT_EQ(Show(r.err), Show(Expand(c.err, box.Dir())));
  EXPECT_EQ(r.status, c.chosen.empty() ? 1 : 0);
  EXPECT_EQ(Show(r.out), Show(c.chosen.empty() ? "" : "... from " + c.chosen + "\n"));
  EXPECT_EQ(ListDir(box.Path("cwd")), before);  // no work file
}

INSTANTIATE_TEST_SUITE_P(Cases, Places, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The peak resident memory of a running process in KiB, from
// /proc/<pid>/status; 0 when it cannot be read.
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A ZARPO.INI that is no regular file is refused before a byte of it is
// read: a link to /dev/zero (which never ends) and a FIFO without a writer
// (which would block a read, or read as empty) alike, in every place. The
// run is watched while it lasts: past 512 MiB, or after two minutes, it is
// stopped and the case fails.
TEST(ConfigSize, NotRegularFileRefusedBeforeReading) {
  Sandbox box;
  MakeDirs(box, "home/.config/zarpo");
  for (const bool fifo : {false, true}) {
    for (const char* place : {kBeside, kHome}) {
      SCOPED_TRACE(std::string(place) + (fifo ? " fifo" : " /dev/zero"));
      ::unlink(box.Path(kBeside).c_str());
      ::unlink(box.Path(kHome).c_str());
      if (fifo) {
        ASSERT_EQ(::mkfifo(box.Path(place).c_str(), 0644), 0);
      } else {
        ASSERT_EQ(::symlink("/dev/zero", box.Path(place).c_str()), 0);
      }
      RunSpec run_spec;
      run_spec.args = {"--print", "net"};
      run_spec.env = {{"HOME", box.Path("home")}};
      Process p = box.Start(run_spec);
      std::optional<RunResult> r;
      long peak = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!(r = p.WaitFor(std::chrono::milliseconds(20)))) {
        peak = std::max(peak, PeakKib(p.Pid()));
        if (peak > 512 * 1024 || std::chrono::steady_clock::now() > deadline) break;
      }
      ASSERT_TRUE(r.has_value()) << "still running; peak " << peak << " KiB";
      EXPECT_EQ(r->status, 1);
      EXPECT_EQ(Show(r->err), Show(box.Path(place) + ": not a regular file\n"));
      EXPECT_EQ(r->out, "");
    }
  }
}

// Up to the limit a token is taken whole: a key of 16 MiB is a key like any
// other; one byte more and the file is refused.
TEST(ConfigSize, TokenAtTheLimitAccepted) {
  Sandbox box;
  box.Write("TAGS.TXT", "The tagline.\n");
  const std::string key(16777216, 'k');
  box.Write("ZARPO.INI", key + " x.txt\ndefault " + box.Path("TAGS.TXT") + "\n");
  const RunResult r = box.Run({"--print", "net"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Show(r.err), Show(""));
  EXPECT_EQ(r.out, "... The tagline.\n");
  box.Write("ZARPO.INI", key + "k x.txt\ndefault " + box.Path("TAGS.TXT") + "\n");
  const RunResult over = box.Run({"--print", "net"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(Show(over.err), Show(box.ConfigPath() + ": a key or file name longer than 16777216 bytes\n"));
  EXPECT_EQ(over.out, "");
}

}  // namespace
}  // namespace zarpo::blackbox
