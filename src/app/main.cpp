#include <cstdio>

#include "tolm3/build_settings.h"

int main() {
  std::printf("tolm3 V%d\n", tolm3::kClientVersion);
  return 0;
}
