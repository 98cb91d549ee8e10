// Presses keys in an X window found by a part of its title, as a user would: the window gets the input
// focus, then a press and a release per key. For the window tests of programs that take keys.
//   x_send_keys TITLE-PART KEYSYM...      (e.g. x_send_keys "- qim" Right Escape)
// Exit status 0 when the window was found and the keys were sent, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

Window find(Display* d, Window w, const char* part) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    const bool match = std::strstr(name, part) != nullptr;
    XFree(name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) found = find(d, children[i], part);
  if (children != nullptr) XFree(children);
  return found;
}

void send(Display* d, Window w, KeyCode code, bool press) {
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = code;
  XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (w == 0) {
    std::fprintf(stderr, "x_send_keys: no window titled like '%s'\n", argv[1]);
    XCloseDisplay(d);
    return 1;
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  for (int i = 2; i < argc; ++i) {
    const KeySym sym = XStringToKeysym(argv[i]);
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (sym == NoSymbol || code == 0) return 1;
    send(d, w, code, true);
    send(d, w, code, false);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
