/* Watches the screen for the first frame of the start page: prints, on the monotonic clock (in
 * seconds, as Python's time.monotonic), when a window of the given process first shows the page's
 * blue badge in the middle of its client area. Status 1 when that does not happen in time.
 *   first_frame PID TIMEOUT_SECONDS */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static long window_pid(Display *display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long *)data;
  if (data) XFree(data);
  return pid;
}

/* A viewable top-level window (or its child, under a window manager) of the process. */
static Window find_window(Display *display, Window root, long pid, Atom pid_atom, int depth) {
  Window parent, *children = NULL, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; i++) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (window_pid(display, children[i], pid_atom) == pid) found = children[i];
    else if (depth > 0) found = find_window(display, children[i], pid, pid_atom, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

/* The start page's badge: a gradient from #3c74e2 to #1747b0. */
static int is_badge_blue(unsigned long pixel) {
  const int r = (int)(pixel >> 16 & 0xff), g = (int)(pixel >> 8 & 0xff), b = (int)(pixel & 0xff);
  static const int blues[3][3] = {{0x3c, 0x74, 0xe2}, {0x29, 0x5d, 0xc9}, {0x17, 0x47, 0xb0}};
  for (int i = 0; i < 3; i++)
    if (abs(r - blues[i][0]) <= 24 && abs(g - blues[i][1]) <= 24 && abs(b - blues[i][2]) <= 24) return 1;
  return 0;
}

static int shows_badge(Display *display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 0;
  /* The badge sits a little above the middle; a small grab keeps the X server's work, which
   * competes with the program being measured, small. */
  const int width = attributes.width < 120 ? attributes.width : 120;
  const int height = attributes.height < 240 ? attributes.height : 240;
  if (width <= 0 || height <= 0) return 0;
  XImage *image = XGetImage(display, window, (attributes.width - width) / 2, (attributes.height - height) / 2,
                            (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int blue = 0;
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) blue += is_badge_blue(XGetPixel(image, x, y));
  XDestroyImage(image);
  return blue >= 300; /* most of the badge's 60 by 60 pixels, sampled one in four */
}

static int ignore_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0; /* windows come and go while we look */
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PID TIMEOUT_SECONDS\n", argv[0]);
    return 2;
  }
  const long pid = atol(argv[1]);
  const double deadline = now() + atof(argv[2]);
  Display *display = XOpenDisplay(NULL);
  if (!display) return 2;
  XSetErrorHandler(ignore_errors);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const struct timespec pause = {0, 5 * 1000 * 1000};
  while (now() < deadline) {
    /* The client window that holds the pixels: the process's own window, under any frame. */
    Window window = find_window(display, DefaultRootWindow(display), pid, pid_atom, 2);
    if (window && shows_badge(display, window)) {
      printf("%.6f\n", now());
      XCloseDisplay(display);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(display);
  return 1;
}
