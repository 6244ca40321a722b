// sorbelctl.exe's commands for a simulated Core Audio (sim_mixer_win32.cpp), used by the
// Windows half of demo_system.h when the process's device enumerator is the simulator's.
#ifndef SORBELCTL_SIM_MIXER_WIN32_H
#define SORBELCTL_SIM_MIXER_WIN32_H

#include <vector>

#include "demo_system.h"

namespace sim_mixer {

// Initialises the library once to learn whether its Core Audio is the simulator; leaves the
// library uninitialised. COM is initialised on the calling thread.
bool Find();
bool Found();
// Until the simulator has delivered what is pending (Found() only).
void WaitForNotifications();
// After the library's Uninitialize: true when nothing of it is alive in the simulator,
// otherwise reports what is on standard error.
bool NothingLeft();
const std::vector<demo_system::Command>& Commands();

}  // namespace sim_mixer

#endif
