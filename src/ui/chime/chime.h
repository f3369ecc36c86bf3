#pragma once

// The one entry point of the chime module (libtolm3_chime.so beside the client binary), looked
// up by name after the module is loaded. Plays the notice sound without waiting for it; needs
// the application object and the GUI thread.
extern "C" void tolm3_chime_play();

namespace tolm3::ui {
inline constexpr const char* kChimeModule = "tolm3_chime";
inline constexpr const char* kChimeEntry = "tolm3_chime_play";
}  // namespace tolm3::ui
