// zarpo: puts a tagline into a message before the editor sends it.
#include <cstdio>
#include <new>

#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  try {
    return zarpo::driver::Run({argv, static_cast<std::size_t>(argc)});
  } catch (const zarpo::platform::Fatal& fatal) {
    std::fflush(stdout);
    std::fwrite(fatal.text.data(), 1, fatal.text.size(), stderr);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zarpo: out of memory\n", stderr);
  }
  return 1;
}
