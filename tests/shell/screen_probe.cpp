// Counts the pixels of one colour in an area of the screen, so a test can see
// what the program's window shows without driving it.
//
//   lumidrop_screen_probe RRGGBB X Y WIDTH HEIGHT             prints the count
//   lumidrop_screen_probe RRGGBB X Y WIDTH HEIGHT underline   prints the length
//       of the longest horizontal line of that colour drawn over a dark
//       ground: how an underlined link shows on a dark band, where the
//       glyphs' own strokes stay short and a light panel does not count

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
    const bool underline = argc == 7 && std::string_view(argv[6]) == "underline";
    if (argc != 6 && !underline) {
        std::fprintf(stderr, "usage: lumidrop_screen_probe RRGGBB X Y WIDTH HEIGHT [underline]\n");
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
    auto at = [&](int row, int column) {
        const guint8* p = pixels + row * stride + column * channels;
        return (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
    };
    long count = 0;
    if (!underline) {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                count += at(row, column) == colour;
    } else {
        // The ground is read a few rows below the line, past its thickness;
        // a descender crossing it may leave a few light pixels there.
        constexpr int below = 3;
        auto dark = [](unsigned long value) {
            return (value >> 16 & 0xFF) < 128 && (value >> 8 & 0xFF) < 128 && (value & 0xFF) < 128;
        };
        for (int row = 0; row + below < height; ++row) {
            long run = 0;
            long over_dark = 0;
            for (int column = 0; column <= width; ++column) {
                if (column < width && at(row, column) == colour) {
                    ++run;
                    over_dark += dark(at(row + below, column));
                    continue;
                }
                if (over_dark * 10 >= run * 8 && run > count)
                    count = run;
                run = 0;
                over_dark = 0;
            }
        }
    }
    std::printf("%ld\n", count);
    return 0;
}
