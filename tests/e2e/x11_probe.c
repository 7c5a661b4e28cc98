/* What the end-to-end tests need of X that xdotool lacks (Xvfb has no window
 * manager):
 *   x11_probe close <window id>   send WM_DELETE_WINDOW, as a close button does
 *   x11_probe icon <window id>    print the sizes in _NET_WM_ICON; fail if none
 *   x11_probe class <window id>   print WM_CLASS: its instance and class lines */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int close_window(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  int sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return sent ? 0 : 1;
}

static int print_icon_sizes(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      !data || count < 2) {
    if (data) XFree(data);
    fprintf(stderr, "x11_probe: the window has no icon\n");
    return 1;
  }
  const long* values = (const long*)data; /* format 32 comes back as longs */
  for (unsigned long i = 0; i + 2 <= count;) {
    long w = values[i], h = values[i + 1];
    printf("%ldx%ld\n", w, h);
    if (w <= 0 || h <= 0) break;
    i += 2 + (unsigned long)(w * h);
  }
  XFree(data);
  return 0;
}

static int print_class(Display* display, Window window) {
  XClassHint hint = {NULL, NULL};
  if (!XGetClassHint(display, window, &hint)) {
    fprintf(stderr, "x11_probe: the window has no WM_CLASS\n");
    return 1;
  }
  printf("%s\n%s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s close|icon|class <window id>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_probe: cannot open the display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[2], NULL, 0);
  int status = 2;
  if (strcmp(argv[1], "close") == 0) status = close_window(display, window);
  if (strcmp(argv[1], "icon") == 0) status = print_icon_sizes(display, window);
  if (strcmp(argv[1], "class") == 0) status = print_class(display, window);
  XCloseDisplay(display);
  return status;
}
