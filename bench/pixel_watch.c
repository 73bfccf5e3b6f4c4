/* Watches the X screen until something shows, and prints the wall-clock time (ms since
 * the epoch) of the first poll that saw it. The benchmarks compile it on first use.
 *
 *   pixel_watch card TIMEOUT_MS       the sign-in card: in some row, white from edge to
 *                                     edge of a box 446-448 px wide whose edges are not
 *                                     white (its border and the scene around it)
 *   pixel_watch colour RRGGBB TIMEOUT_MS
 *                                     a run of at least 200 px of exactly that colour
 *   pixel_watch warm TIMEOUT_MS [POLL_MS]
 *                                     a run of at least 100 px of a warm red (the top of
 *                                     the player's test sphere), polled every POLL_MS (1)
 *   pixel_watch near RRGGBB TOL TIMEOUT_MS
 *                                     a run of at least 200 px each within TOL of that
 *                                     colour in every channel (a lit or tone-mapped surface)
 *
 * It polls a band of the screen every millisecond through shared memory (XShm: the
 * server writes the pixels straight into this process, no copy over the socket), or with
 * XGetImage where the server has no XShm; prints "timeout" when nothing showed.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void rgb(XImage *img, int x, int y, int *r, int *g, int *b) {
  unsigned long p = XGetPixel(img, x, y);
  *r = (p >> 16) & 0xff;
  *g = (p >> 8) & 0xff;
  *b = p & 0xff;
}

static int light(XImage *img, int x, int y) {
  int r, g, b;
  rgb(img, x, y, &r, &g, &b);
  return r > 235 && g > 235 && b > 235;
}

static int run_light(XImage *img, int from, int to, int y) {
  for (int x = from; x < to; x++)
    if (!light(img, x, y)) return 0;
  return 1;
}

/* The card is 448 px wide with a 1 px border and at least 24 px of padding inside: in a
 * row through it, 16 white pixels follow its left edge and precede its right one. */
static int card_in_row(XImage *img, int y) {
  int w = img->width;
  for (int x = 0; x + 448 < w; x++) {
    if (light(img, x, y) || !run_light(img, x + 1, x + 17, y)) continue;
    for (int edge = x + 445; edge <= x + 447; edge++)
      if (!light(img, edge, y) && run_light(img, edge - 16, edge, y)) return 1;
  }
  return 0;
}

static int colour_in_row(XImage *img, int y, int cr, int cg, int cb, int tol) {
  int run = 0;
  for (int x = 0; x < img->width; x++) {
    int r, g, b;
    rgb(img, x, y, &r, &g, &b);
    run = (abs(r - cr) <= tol && abs(g - cg) <= tol && abs(b - cb) <= tol) ? run + 1 : 0;
    if (run >= 200) return 1;
  }
  return 0;
}

/* Red well above green and blue, as the test files' warm parts are drawn. */
static int warm_in_row(XImage *img, int y) {
  int run = 0;
  for (int x = 0; x < img->width; x++) {
    int r, g, b;
    rgb(img, x, y, &r, &g, &b);
    run = (r > 150 && r > g + 60 && r > b + 60) ? run + 1 : 0;
    if (run >= 100) return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  int card = argc == 3 && strcmp(argv[1], "card") == 0;
  int colour = argc == 4 && strcmp(argv[1], "colour") == 0;
  int warm = (argc == 3 || argc == 4) && strcmp(argv[1], "warm") == 0;
  int near = argc == 5 && strcmp(argv[1], "near") == 0;
  if (!card && !colour && !warm && !near) {
    fprintf(stderr, "usage: pixel_watch card TIMEOUT_MS | pixel_watch colour RRGGBB TIMEOUT_MS | "
                    "pixel_watch warm TIMEOUT_MS [POLL_MS] | pixel_watch near RRGGBB TOL TIMEOUT_MS\n");
    return 2;
  }
  colour = colour || near;
  unsigned long want = colour ? strtoul(argv[2], NULL, 16) : 0;
  int tol = near ? atoi(argv[3]) : 0;
  double timeout = atof(argv[warm ? 2 : argc - 1]);
  useconds_t poll = warm && argc == 4 ? (useconds_t)(atof(argv[3]) * 1000) : 1000;
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  int sw = DisplayWidth(dpy, DefaultScreen(dpy));
  int sh = DisplayHeight(dpy, DefaultScreen(dpy));
  int top = sh / 5, height = sh * 3 / 5;
  XShmSegmentInfo shm = {0};
  XImage *shared = NULL;
  if (XShmQueryExtension(dpy)) {
    int screen = DefaultScreen(dpy);
    shared = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, NULL, &shm, sw,
                             height);
    if (shared) {
      shm.shmid = shmget(IPC_PRIVATE, shared->bytes_per_line * shared->height, IPC_CREAT | 0600);
      shm.shmaddr = shared->data = shmat(shm.shmid, NULL, 0);
      shm.readOnly = False;
      if (!XShmAttach(dpy, &shm)) shared = NULL;
      XSync(dpy, False);
      shmctl(shm.shmid, IPC_RMID, NULL);  /* gone once both sides detach */
    }
  }
  double start = wall_ms();
  for (;;) {
    double at = wall_ms();
    XImage *img = shared ? (XShmGetImage(dpy, root, shared, 0, top, AllPlanes) ? shared : NULL)
                         : XGetImage(dpy, root, 0, top, sw, height, AllPlanes, ZPixmap);
    int seen = 0;
    for (int y = 0; img && y < height && !seen; y += 8)
      seen = card   ? card_in_row(img, y)
             : warm ? warm_in_row(img, y)
                    : colour_in_row(img, y, (want >> 16) & 0xff, (want >> 8) & 0xff, want & 0xff, tol);
    if (img && img != shared) XDestroyImage(img);
    if (seen) {
      printf("%.3f\n", at);
      return 0;
    }
    if (at - start > timeout) {
      printf("timeout\n");
      return 1;
    }
    usleep(poll);
  }
}
