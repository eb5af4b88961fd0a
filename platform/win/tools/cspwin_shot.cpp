// cspwin-shot: saves a picture of one X window (by its id, as xdotool
// prints it) as a PNG file. The screenshots of the documentation are made
// with it on a private X server (scripts/screenshots.sh).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf("Usage: cspwin-shot WINDOW-ID FILE.png\nSaves a picture of the X window as PNG.\n");
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "Usage: cspwin-shot WINDOW-ID FILE.png (see --help)\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long id = strtoul(argv[1], &end, 0);
  if (!end || *end || id == 0) {
    fprintf(stderr, "cspwin-shot: %s is not a window id\n", argv[1]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "cspwin-shot: cannot open the display\n");
    return 1;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) {
    fprintf(stderr, "cspwin-shot: the display is not an X display\n");
    return 1;
  }
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, id);
  if (!window) {
    fprintf(stderr, "cspwin-shot: no window %s\n", argv[1]);
    return 1;
  }
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                  gdk_window_get_height(window));
  if (!picture) {
    fprintf(stderr, "cspwin-shot: window %s cannot be read\n", argv[1]);
    return 1;
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(picture, argv[2], "png", &error, nullptr)) {
    fprintf(stderr, "cspwin-shot: cannot write %s: %s\n", argv[2], error->message);
    g_error_free(error);
    return 1;
  }
  g_object_unref(picture);
  return 0;
}
