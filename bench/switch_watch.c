/* Times a switch between two pages of flat colours as the screen shows it: sends real
 * input through the X server (XTest, as xdotool does), then reads a rectangle of the
 * screen as fast as it can until it shows the new colour. The tab benchmark compiles it on
 * first use and talks to it one line at a time on standard input and output:
 *
 *   move X Y            moves the pointer there; answers "ok"
 *   switch X Y W H FROM TO TIMEOUT_MS click PX PY
 *   switch X Y W H FROM TO TIMEOUT_MS key KEYS
 *                       checks that the rectangle shows FROM (rrggbb), sends a left click
 *                       at PX PY, or the key chord KEYS ("ctrl+Tab", "ctrl+shift+Tab"),
 *                       and watches until every sampled pixel is TO. Answers
 *                         shown INPUT_MS SHOWN_MS POLLS MIXED OTHER OTHER_COLOUR
 *                       with wall-clock times (ms since the epoch): when the input went
 *                       out, and the start of the first read that showed TO everywhere;
 *                       POLLS reads in between, MIXED of them showing both colours and
 *                       nothing else, OTHER showing some pixel of neither colour (the
 *                       first such pixel's colour, or "-"). "timeout …" when TO never
 *                       showed, "notfrom RRGGBB" when the rectangle did not show FROM.
 *
 * A read copies the rectangle through shared memory (MIT-SHM: one request, under a
 * millisecond for a window's worth) and looks at every eighth row, every fourth pixel.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { ROW_STEP = 8, STEP = 4 };

static Display *dpy;
static Window root;

static double wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* The rectangle, read through a shared-memory image of its size. */
typedef struct {
  XImage *img;
  XShmSegmentInfo shm;
} Rect;

static int rect_open(Rect *rect, int width, int height) {
  Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
  int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  rect->img = XShmCreateImage(dpy, visual, depth, ZPixmap, NULL, &rect->shm, width, height);
  if (!rect->img) return 0;
  rect->shm.shmid = shmget(IPC_PRIVATE, (size_t)rect->img->bytes_per_line * height, IPC_CREAT | 0600);
  if (rect->shm.shmid < 0) return 0;
  rect->shm.shmaddr = rect->img->data = shmat(rect->shm.shmid, NULL, 0);
  rect->shm.readOnly = False;
  XShmAttach(dpy, &rect->shm);
  XSync(dpy, False);
  shmctl(rect->shm.shmid, IPC_RMID, NULL); /* gone once both sides detach */
  return 1;
}

static void rect_close(Rect *rect) {
  XShmDetach(dpy, &rect->shm);
  XDestroyImage(rect->img);
  shmdt(rect->shm.shmaddr);
}

/* What one read of the rectangle shows. */
typedef struct {
  int from, to, other;
  unsigned long other_pixel;
} Seen;

static Seen read_rect(Rect *rect, int x, int y, int w, int h, unsigned long from, unsigned long to) {
  Seen seen = {0, 0, 0, 0};
  XShmGetImage(dpy, root, rect->img, x, y, AllPlanes);
  for (int r = ROW_STEP / 2; r < h; r += ROW_STEP) {
    for (int i = 0; i < w; i += STEP) {
      unsigned long p = XGetPixel(rect->img, i, r) & 0xffffff;
      if (p == to) seen.to++;
      else if (p == from) seen.from++;
      else if (!seen.other++) seen.other_pixel = p;
    }
  }
  return seen;
}

static void send_keys(const char *chord, Bool down) {
  /* "ctrl+shift+Tab": modifiers first when pressing, last when releasing. */
  char copy[64];
  KeyCode codes[8];
  int n = 0;
  snprintf(copy, sizeof copy, "%s", chord);
  for (char *part = strtok(copy, "+"); part && n < 8; part = strtok(NULL, "+")) {
    KeySym sym = strcmp(part, "ctrl") == 0    ? XK_Control_L
                 : strcmp(part, "shift") == 0 ? XK_Shift_L
                                              : XStringToKeysym(part);
    codes[n++] = XKeysymToKeycode(dpy, sym);
  }
  for (int i = 0; i < n; i++) XTestFakeKeyEvent(dpy, codes[down ? i : n - 1 - i], down, CurrentTime);
}

static void do_switch(char *args) {
  int x, y, w, h, px = 0, py = 0, used = 0;
  unsigned long from, to;
  double timeout;
  char kind[16], keys[64] = "";
  if (sscanf(args, "%d %d %d %d %lx %lx %lf %15s %n", &x, &y, &w, &h, &from, &to, &timeout, kind, &used) < 8 ||
      (strcmp(kind, "click") == 0 ? sscanf(args + used, "%d %d", &px, &py) != 2
                                  : strcmp(kind, "key") != 0 || sscanf(args + used, "%63s", keys) != 1)) {
    printf("error: bad switch line\n");
    return;
  }
  Rect rect;
  if (!rect_open(&rect, w, h)) {
    printf("error: no shared-memory image\n");
    return;
  }
  Seen before = read_rect(&rect, x, y, w, h, from, to);
  if (before.from == 0 || before.to || before.other) {
    printf("notfrom %06lx\n", before.other ? before.other_pixel : to);
    rect_close(&rect);
    return;
  }
  /* Modifiers go down, and the pointer moves, before the clock starts; the key or button
   * press starts it. */
  char *key = keys;
  char *last = strrchr(keys, '+');
  if (last) {
    *last = 0;
    key = last + 1;
    send_keys(keys, True);
  }
  if (!keys[0]) XTestFakeMotionEvent(dpy, -1, px, py, CurrentTime);
  XSync(dpy, False);
  const double input = wall_ms();
  if (keys[0]) {
    send_keys(key, True);
    send_keys(key, False);
    if (last) send_keys(keys, False);
  } else {
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  }
  XFlush(dpy);
  int polls = 0, mixed = 0, other = 0;
  unsigned long other_pixel = 0;
  for (;;) {
    const double at = wall_ms();
    Seen s = read_rect(&rect, x, y, w, h, from, to);
    polls++;
    if (s.other) {
      if (!other++) other_pixel = s.other_pixel;
    } else if (s.from && s.to) {
      mixed++;
    }
    if (!s.from && !s.other) {
      printf("shown %.3f %.3f %d %d %d ", input, at, polls, mixed, other);
      if (other) printf("%06lx\n", other_pixel);
      else printf("-\n");
      break;
    }
    if (at > input + timeout) {
      printf("timeout %.3f %d %d %d\n", input, polls, mixed, other);
      break;
    }
  }
  rect_close(&rect);
}

int main(void) {
  dpy = XOpenDisplay(NULL);
  int event, error, major, minor;
  if (!dpy || !XShmQueryExtension(dpy) || !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    fprintf(stderr, "switch_watch: needs an X display with MIT-SHM and XTEST\n");
    return 2;
  }
  root = DefaultRootWindow(dpy);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    int x, y;
    if (strncmp(line, "switch ", 7) == 0) {
      do_switch(line + 7);
    } else if (sscanf(line, "move %d %d", &x, &y) == 2) {
      XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
      XSync(dpy, False);
      printf("ok\n");
    } else {
      printf("error: unknown line\n");
    }
    fflush(stdout);
  }
  XCloseDisplay(dpy);
  return 0;
}
