/* Finds a visible top-level X11 window by its title (and, when given, the process id the
 * toolkit records on it) and asks it to close, as a click on the title bar's close button
 * does: a WM_DELETE_WINDOW message.
 *
 *   x11_window [--pid PID] [--timeout SECONDS] close TITLE
 *   x11_window [--pid PID] [--timeout SECONDS] type TITLE TEXT
 *   x11_window [--pid PID] [--timeout SECONDS] click TITLE X Y
 *
 * `type` focuses the window and types TEXT on the keyboard (lower-case letters, digits,
 * spaces, "/", "." and "-"; a line feed presses Return), as a user at the keyboard would. `click` moves the
 * pointer to X, Y within the window and clicks the first button there.
 *
 * Waits up to the time limit (default 10 s) for the window. Exit status: 0 message sent,
 * 1 no such window in time, 2 bad usage or no display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int title_matches(Display* display, Window window, const char* title) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  int match = 0;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    match = strcmp((const char*)data, title) == 0;
    XFree(data);
    return match;
  }
  char* name = NULL;
  if (XFetchName(display, window, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

static long window_pid(Display* display, Window window) {
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (count == 1) pid = (long)*(unsigned long*)data;
    XFree(data);
  }
  return pid;
}

/* Without a window manager, top-level windows are the root window's children. */
static Window find_window(Display* display, const char* title, long pid) {
  Window root = DefaultRootWindow(display), parent, *children = NULL, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (!title_matches(display, children[i], title)) continue;
    if (pid > 0 && window_pid(display, children[i]) != pid) continue;
    found = children[i];
  }
  if (children) XFree(children);
  return found;
}

static void send_delete(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

static void press(Display* display, KeySym symbol) {
  KeyCode code = XKeysymToKeycode(display, symbol);
  if (!code) return;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  usleep(30 * 1000);
}

static void type_text(Display* display, Window window, const char* text) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XFlush(display);
  usleep(300 * 1000);
  for (const char* c = text; *c; ++c) {
    if (*c == '\n') {
      press(display, XK_Return);
    } else if (*c == ' ') {
      press(display, XK_space);
    } else if (*c == '/') {
      press(display, XK_slash);
    } else if (*c == '.') {
      press(display, XK_period);
    } else if (*c == '-') {
      press(display, XK_minus);
    } else {
      char name[2] = {*c, 0};
      press(display, XStringToKeysym(name));
    }
  }
}

static void click_at(Display* display, Window window, int x, int y) {
  Window child;
  int root_x = 0, root_y = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XFlush(display);
  usleep(200 * 1000);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  usleep(50 * 1000);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  long pid = -1;
  double timeout = 10.0;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--pid") == 0) {
      pid = atol(argv[i + 1]);
    } else if (strcmp(argv[i], "--timeout") == 0) {
      timeout = atof(argv[i + 1]);
    } else {
      break;
    }
  }
  int closing = argc - i == 2 && strcmp(argv[i], "close") == 0;
  int typing = argc - i == 3 && strcmp(argv[i], "type") == 0;
  int clicking = argc - i == 4 && strcmp(argv[i], "click") == 0;
  if (!closing && !typing && !clicking) {
    fprintf(stderr,
            "usage: x11_window [--pid PID] [--timeout SECONDS] close TITLE | type TITLE TEXT | click TITLE X Y\n");
    return 2;
  }
  const char* title = argv[i + 1];
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_window: cannot open display\n");
    return 2;
  }
  double deadline = now_seconds() + timeout;
  for (;;) {
    Window window = find_window(display, title, pid);
    if (window) {
      if (typing) {
        type_text(display, window, argv[i + 2]);
      } else if (clicking) {
        click_at(display, window, atoi(argv[i + 2]), atoi(argv[i + 3]));
      } else {
        send_delete(display, window);
      }
      XCloseDisplay(display);
      return 0;
    }
    if (now_seconds() >= deadline) break;
    usleep(100 * 1000);
  }
  XCloseDisplay(display);
  return 1;
}
