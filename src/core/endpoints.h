#pragma once

#include <cstdint>

namespace tolm3 {

// The gateway's ports and the client's notice port. Fixed in the field; tests move them so
// that several runs can share loopback. Set before any worker starts, read-only afterwards.
struct Endpoints {
  std::uint16_t login = 3333;      // login and logout scripts (TCP)
  std::uint16_t heartbeat = 3335;  // heartbeat (UDP)
  std::uint16_t web = 8800;        // self-service site
  std::uint16_t http = 80;         // online information, update files, discovery probe
  std::uint16_t notice = 10333;    // the client's notice port (UDP)
};

Endpoints& ActiveEndpoints();

// Applies TOLM3_TEST_PORTS ("login=N,heartbeat=N,web=N,http=N,notice=N", any subset) so that
// the real binary can be pointed at a simulator on other ports. Unknown keys are ignored.
void ApplyEndpointOverrides(const char* spec);

}  // namespace tolm3
