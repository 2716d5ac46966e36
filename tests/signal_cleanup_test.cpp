// The cleanup a fatal signal runs: a temporary file created and registered
// under FatalSignalsHeld is removed even when the signal comes between the
// two steps, and the run ends with exit status 1.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace zarpo::platform {
namespace {

class SignalBetweenCreateAndRegister : public ::testing::TestWithParam<int> {};

TEST_P(SignalBetweenCreateAndRegister, FileIsRemoved) {
  char dir[] = "/tmp/zarpo-signal.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/ZARPO.$$$";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallSignalCleanup();
    {
      const FatalSignalsHeld held;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) ::_exit(3);
      // The signal lands right after the file appears: the worst moment.
      ::raise(GetParam());
      RegisterTempFile(TempSlot::kCopy, path);
    }
    ::_exit(0);  // the held signal should have ended the process above
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const bool removed = ::access(path.c_str(), F_OK) != 0;
  ::unlink(path.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(removed) << path << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalBetweenCreateAndRegister,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU),
                         [](const auto& i) { return std::string(sigabbrev_np(i.param)); });

// A file registered with its descriptor is removed only while its name still
// refers to it: what someone else put under the name meanwhile stays.
TEST(SignalCleanup, FilePutUnderTheNameIsLeftAlone) {
  char dir[] = "/tmp/zarpo-signal.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/ZARPO.$$$";
  const std::string other = std::string(dir) + "/other";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallSignalCleanup();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) ::_exit(3);
    RegisterTempFile(TempSlot::kCopy, path, fd);
    const int planted = ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (planted < 0 || ::rename(other.c_str(), path.c_str()) != 0) ::_exit(4);
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const bool kept = ::access(path.c_str(), F_OK) == 0;
  ::unlink(path.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(kept) << "the file put under the name was removed";
}

}  // namespace
}  // namespace zarpo::platform
