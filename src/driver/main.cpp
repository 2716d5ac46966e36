// zarpo: puts a tagline into a message before the editor sends it.
#include <cstdio>
#include <new>
#include <string>

#include "driver/driver.h"
#include "platform/process.h"

// A test build names a stand-in for /etc/zarpo, under its own directory, so
// that the tests never read or write the real one.
#ifdef ZARPO_TEST_SYSTEM_CONFIG_DIR
constexpr std::string_view kSystemConfigDir = ZARPO_TEST_SYSTEM_CONFIG_DIR;
#else
constexpr std::string_view kSystemConfigDir = zarpo::driver::kSystemConfigDir;
#endif

namespace {

// What the platform noted for the user on the way (a clean-up that failed
// after a file was replaced), before the run's last word.
void WriteWarnings() {
  const std::string warnings = zarpo::platform::TakeWarnings();
  std::fwrite(warnings.data(), 1, warnings.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = zarpo::driver::Run({argv, static_cast<std::size_t>(argc)}, kSystemConfigDir);
    std::fflush(stdout);
    WriteWarnings();
    return status;
  } catch (const zarpo::platform::Fatal& fatal) {
    std::fflush(stdout);
    WriteWarnings();
    std::fwrite(fatal.text.data(), 1, fatal.text.size(), stderr);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zarpo: out of memory\n", stderr);
  }
  return 1;
}
