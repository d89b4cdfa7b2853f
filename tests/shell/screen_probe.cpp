// Counts the pixels of one colour in an area of the screen, so a test can see
// what the program's window shows without driving it.
//
//   lumidrop_screen_probe RRGGBB X Y WIDTH HEIGHT   prints the count

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: lumidrop_screen_probe RRGGBB X Y WIDTH HEIGHT\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr))
        return 2;
    unsigned long colour = std::strtoul(argv[1], nullptr, 16);
    int x = std::atoi(argv[2]);
    int y = std::atoi(argv[3]);
    int width = std::atoi(argv[4]);
    int height = std::atoi(argv[5]);
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> shot(
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height),
        g_object_unref);
    if (!shot)
        return 1;
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(shot.get());
    long count = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const guint8* p = pixels + row * stride + column * channels;
            unsigned long value = (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
            count += value == colour;
        }
    std::printf("%ld\n", count);
    return 0;
}
