// Prints the time scale the platform settled on, asking for it twice, so a
// test can check that a bad setting is reported once and replaced by 1.
#include <cstdio>

#include "platform/Settings.h"

int main() {
  const double first = varnex::platform::timeScale();
  const double second = varnex::platform::timeScale();
  std::printf("scale %g %g\n", first, second);
  return 0;
}
