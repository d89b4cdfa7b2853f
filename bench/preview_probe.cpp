// The preview benchmark's instrument (bench/preview.js), on the display that
// DISPLAY names:
//
//   bench_preview_probe make-jpeg FILE
//       writes a JPEG of magenta with grain, just under 5 MiB
//   bench_preview_probe release X Y WIDTH HEIGHT
//       ends the drag in progress by releasing the first button, then watches
//       the area until most of it shows magenta, and prints the milliseconds
//       from the release to that moment

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

constexpr long size_limit = 5 * 1024 * 1024;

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

int make_jpeg(const char* file) {
    // The grain keeps the JPEG large; the side is searched for the size.
    for (int side = 2600; side > 400; side -= 20) {
        PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side));
        std::mt19937 random(42);
        std::uniform_int_distribution<int> grain(-24, 24);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                guchar* pixel = pixels + y * stride + x * 3;
                pixel[0] = static_cast<guchar>(230 + grain(random));
                pixel[1] = static_cast<guchar>(30 + grain(random));
                pixel[2] = static_cast<guchar>(230 + grain(random));
            }
        }
        GError* error = nullptr;
        if (!gdk_pixbuf_save(pixbuf.get(), file, "jpeg", &error, "quality", "98", nullptr)) {
            std::fprintf(stderr, "%s\n", error->message);
            g_error_free(error);
            return 1;
        }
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

bool magenta(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xff;
    const unsigned long g = (pixel >> 8) & 0xff;
    const unsigned long b = pixel & 0xff;
    return r > 170 && g < 90 && b > 170;
}

int release(int x, int y, int width, int height) {
    std::unique_ptr<Display, DisplayDeleter> display(XOpenDisplay(nullptr));
    if (!display)
        return 2;
    const Window root = DefaultRootWindow(display.get());
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XFlush(display.get());
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<XImage, ImageDeleter> image(
            XGetImage(display.get(), root, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap));
        if (image) {
            long count = 0;
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    count += magenta(XGetPixel(image.get(), column, row)) ? 1 : 0;
            if (count * 10 >= static_cast<long>(width) * height * 9) {
                const std::chrono::duration<double, std::milli> elapsed =
                    std::chrono::steady_clock::now() - start;
                std::printf("%.1f\n", elapsed.count());
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "no preview within 30 s\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "make-jpeg")
        return make_jpeg(argv[2]);
    if (argc == 6 && std::string_view(argv[1]) == "release")
        return release(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                       std::atoi(argv[5]));
    std::fprintf(stderr, "usage: bench_preview_probe make-jpeg FILE | release X Y WIDTH HEIGHT\n");
    return 2;
}
