// The preview benchmark's instrument (bench/preview.js), on the display that
// DISPLAY names:
//
//   bench_preview_probe make-jpeg FILE [RRGGBB]
//       writes a JPEG of the colour (magenta by default) with grain, just
//       under 5 MiB
//   bench_preview_probe release X Y WIDTH HEIGHT [RRGGBB]
//       ends the drag in progress by releasing the first button, then watches
//       the area until most of it shows the colour, and prints the
//       milliseconds from the release to that moment

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// 5 * 1024 * 1024 = 5,242,880 bytes, the ceiling make_jpeg aims just under.
constexpr long size_limit = 5 * 1024 * 1024;
constexpr const char* magenta = "e61ee6";

struct Colour {
    int r;
    int g;
    int b;
};

Colour parse_colour(const char* text) {
    // Read as hex, so "102030" gives r 16, g 32 and b 48.
    const unsigned long value = std::stoul(text, nullptr, 16);
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff)};
}

struct PixbufDeleter {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

struct DisplayDeleter {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

int make_jpeg(const char* file, Colour colour) {
    // The grain keeps the JPEG large; the side is searched for the size.
    for (int side = 2600; side > 400; side -= 20) {
        PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side));
        // Reseeding on each try makes the grain, and so the file, the same for a given side on
        // every run.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> grain(-24, 24);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Three bytes a pixel, as the pixbuf has no alpha channel.
                guchar* pixel = pixels + y * stride + x * 3;
                pixel[0] = static_cast<guchar>(std::clamp(colour.r + grain(random), 0, 255));
                pixel[1] = static_cast<guchar>(std::clamp(colour.g + grain(random), 0, 255));
                pixel[2] = static_cast<guchar>(std::clamp(colour.b + grain(random), 0, 255));
            }
        }
        GError* error = nullptr;
        if (!gdk_pixbuf_save(pixbuf.get(), file, "jpeg", &error, "quality", "98", nullptr)) {
            std::fprintf(stderr, "%s\n", error->message);
            g_error_free(error);
            return 1;
        }
        // The file is reopened only to read its size, which is printed once it is within the
        // limit.
        FILE* written = std::fopen(file, "rb");
        std::fseek(written, 0, SEEK_END);
        const long size = std::ftell(written);
        std::fclose(written);
        if (size <= size_limit) {
            std::printf("%ld\n", size);
            return 0;
        }
    }
    return 1;
}

// Within the grain and what the JPEG and the page's scaling make of it.
bool shows(unsigned long pixel, Colour colour) {
    const int r = static_cast<int>((pixel >> 16) & 0xff);
    const int g = static_cast<int>((pixel >> 8) & 0xff);
    const int b = static_cast<int>(pixel & 0xff);
    // Each channel must be within 59 of the target.
    return std::abs(r - colour.r) < 60 && std::abs(g - colour.g) < 60 &&
           std::abs(b - colour.b) < 60;
}

int release(int x, int y, int width, int height, Colour colour) {
    std::unique_ptr<Display, DisplayDeleter> display(XOpenDisplay(nullptr));
    if (!display)
        return 2;
    const Window root = DefaultRootWindow(display.get());
    // False makes this a release of button 1, ending the drag the caller started.
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XFlush(display.get());
    // Timing starts once the release has been flushed to the server.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<XImage, ImageDeleter> image(
            XGetImage(display.get(), root, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap));
        // A failed capture is simply retried on the next pass.
        if (image) {
            long count = 0;
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    count += shows(XGetPixel(image.get(), column, row), colour) ? 1 : 0;
            // Integer form of at least 90 percent: a 100 x 100 area needs 9,000 matching pixels.
            if (count * 10 >= static_cast<long>(width) * height * 9) {
                const std::chrono::duration<double, std::milli> elapsed =
                    std::chrono::steady_clock::now() - start;
                std::printf("%.1f\n", elapsed.count());
                return 0;
            }
        }
        // Polls every 2 ms, so the measured time is accurate to a few milliseconds plus the
        // capture time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "no preview within 30 s\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The colour argument is optional in both commands; without it the magenta default is used.
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "make-jpeg")
        return make_jpeg(argv[2], parse_colour(argc == 4 ? argv[3] : magenta));
    if ((argc == 6 || argc == 7) && std::string_view(argv[1]) == "release")
        return release(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                       std::atoi(argv[5]), parse_colour(argc == 7 ? argv[6] : magenta));
    std::fprintf(stderr, "usage: bench_preview_probe make-jpeg FILE [RRGGBB] | release X Y WIDTH "
                         "HEIGHT [RRGGBB]\n");
    return 2;
}
