#pragma once

namespace tolm3::ui {

// The process's entry into the window system: one client per user, then the main window for
// the life of the process.
class CClientApp final {
 public:
  // Returns the process's exit code; a second copy returns 0 at once, without a window.
  static int Run(int argc, char** argv);
};

}  // namespace tolm3::ui
