// The display a window opens on, for the two SDL windows (qimpc's and qim show's). Header only, so that
// the hostio library itself, and with it qim, never loads SDL or Xlib.
//
// Include it last: Xlib (through SDL_syswm.h) names things Status and None with macros.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <string>

namespace qim::hostio {

// Points SDL at the display the environment names, or says why there is none. Left to itself SDL goes
// on from a display it cannot reach to video systems that show nothing, and a window would open
// unseen. A video driver chosen by SDL_VIDEODRIVER is left as it is.
inline std::string choose_display() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr) return {};
  const bool x11 = std::getenv("DISPLAY") != nullptr;
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!x11 && !wayland) return "there is no display to open a window on (DISPLAY is not set)";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland ? (x11 ? "wayland,x11" : "wayland") : "x11");
  return {};
}

// Whether an X window manager runs (it names itself on the root window): fullscreen is then its
// business. Other video systems always have one.
inline bool has_window_manager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* dpy = info.info.x11.display;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type,
                                     &format, &items, &after, &data);
  if (data != nullptr) XFree(data);
  return got == Success && type != None && items > 0;
}

}  // namespace qim::hostio
