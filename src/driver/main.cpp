// zarpo: puts a tagline into a message before the editor sends it.
#include <cstdio>
#include <new>

#include "driver/driver.h"
#include "platform/platform.h"

// A test build names a stand-in for /etc/zarpo, under its own directory, so
// that the tests never read or write the real one.
#ifdef ZARPO_TEST_SYSTEM_CONFIG_DIR
constexpr std::string_view kSystemConfigDir = ZARPO_TEST_SYSTEM_CONFIG_DIR;
#else
constexpr std::string_view kSystemConfigDir = zarpo::driver::kSystemConfigDir;
#endif

int main(int argc, char** argv) {
  try {
    return zarpo::driver::Run({argv, static_cast<std::size_t>(argc)}, kSystemConfigDir);
  } catch (const zarpo::platform::Fatal& fatal) {
    std::fflush(stdout);
    std::fwrite(fatal.text.data(), 1, fatal.text.size(), stderr);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zarpo: out of memory\n", stderr);
  }
  return 1;
}
