# The sources of sorbelctl that both builds share (relative to the source tree's root); each
# build adds its own halves of the platform (host_window_*, demo_system_native or
# sim_mixer_win32).
set(SORBELCTL_SOURCES
  demo/sorbelctl.cpp
  demo/sorbelctl_commands.cpp
  demo/sorbelctl_mic.cpp
  demo/sorbelctl_options.cpp
  demo/sorbelctl_results.cpp
  demo/sorbelctl_text.cpp
  demo/sorbelctl_tool.cpp)
