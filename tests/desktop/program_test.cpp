// The real program under its own Xvfb and session bus, with fresh XDG folders: it starts, makes
// its data folder and "app.db", shows its window, serves its page from the embedded files, and
// the page talks to the backend through the real bridge. A close request hides the window; a
// second launch hands its Markdown file to the first and ends without a window. Every process
// the test starts is ended by it.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;

// The top-level windows whose title (_NET_WM_NAME, as GTK sets it) is `title`.
std::vector<Window> windows_titled(Display* display, const std::string& title) {
    std::vector<Window> found;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &value) == Success && value) {
            if (title == std::string(reinterpret_cast<char*>(value), items)) found.push_back(children[i]);
            XFree(value);
        }
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Writes the window's pixels as PNG; gives the number of distinct colours seen.
std::size_t screenshot(Display* display, Window window, const fs::path& file) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            if (colours.size() < 64) colours.insert(pixel);
            guchar* out = pixels + y * stride + x * 3;
            out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return colours.size();
}

void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto folder : {"home", "data", "config", "cache", "run", "work"}) fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
        session_ = testing::TestDisplay::start(root.path());
        display_name = session_.display;
        bus_address = session_.bus_address;
        // The program's short-lived helper windows may be gone by the time the test asks about
        // them; such an error only means "not this window", not the end of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(display_name.c_str());
        ASSERT_NE(display, nullptr) << display_name;
    }

    void TearDown() override {
        programs.clear();
        if (display) XCloseDisplay(display);
    }

    std::vector<std::string> environment() const {
        return {
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + (root / "home").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "DISPLAY=" + display_name,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
            "LANG=C.UTF-8",
        };
    }

    ChildProcess& launch(std::vector<std::string> args, const std::string& output_name) {
        args.insert(args.begin(), CAIRNOTE_PROGRAM);
        programs.push_back(std::make_unique<ChildProcess>(args, environment(), root / "work", root / output_name));
        return *programs.back();
    }

    fs::path data_dir() const { return root / "data" / "com.velmora.qv"; }

    std::optional<std::int64_t> note_linked_to(const fs::path& file) {
        if (!fs::exists(data_dir() / "app.db")) return std::nullopt;
        auto db = core::Db::open(data_dir() / "app.db", {.create = false, .read_only = true, .busy_timeout_ms = 1000});
        if (!db) return std::nullopt;
        auto id = db->query_optional("SELECT id FROM notes WHERE source_file_path = ?1",
                                     [](const core::Row& row) { return row.i64(0); }, fs::canonical(file).string());
        return id ? *id : std::nullopt;
    }

    // GTK also names its hidden helper windows after the program; the window shown is the one.
    std::vector<Window> shown_windows() {
        std::vector<Window> shown;
        for (Window window : windows_titled(display, "Cairnote"))
            if (viewable(display, window)) shown.push_back(window);
        return shown;
    }

    testing::TempDir root;
    std::string display_name, bus_address;
    Display* display = nullptr;
    std::vector<std::unique_ptr<ChildProcess>> programs;

private:
    testing::TestDisplay session_;
};

TEST_F(ProgramTest, StartsServesItsPageHidesOnCloseAndTakesOverASecondLaunch) {
    testing::write_file(root / "work" / "First.md", "# 第一篇\n\n启动时带入的文件\n");
    testing::write_file(root / "work" / "Notes.MD", "# 第二篇\n\n第二次启动带入的文件\n");
    ChildProcess& first = launch({"First.md"}, "first.log");

    // The window: one, titled "Cairnote", shown at its configured size.
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] {
        auto shown = shown_windows();
        if (shown.size() == 1) window = shown.front();
        return window.has_value();
    })) << testing::read_file(root / "first.log");
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *window, &attributes);
    EXPECT_EQ(attributes.width, 1200);
    EXPECT_EQ(attributes.height, 800);

    // The page, loaded from the embedded files, asked for the launch's file and opened it: two
    // commands answered through the bridge.
    ASSERT_TRUE(eventually([&] { return note_linked_to(root / "work" / "First.md").has_value(); }))
        << testing::read_file(root / "first.log");

    // The data folder as the setup hook made it before the page got its first answer.
    for (auto path : {"app.db", "qv_assets/images", "pdfs", "sources", "logs/Cairnote.log"})
        EXPECT_TRUE(fs::exists(data_dir() / path)) << path;
    {
        auto db = core::Db::open(data_dir() / "app.db", {.create = false, .read_only = true, .busy_timeout_ms = 1000});
        ASSERT_TRUE(db);
        EXPECT_EQ(db->query_row("PRAGMA user_version", [](const core::Row& r) { return r.i64(0); }).value(), 15);
    }

    // A picture of the window for the build folder, once the page has painted something.
    fs::path picture = fs::path(CAIRNOTE_BINARY_DIR) / "cairnote-window.png";
    EXPECT_TRUE(eventually([&] { return screenshot(display, *window, picture) > 8; })) << "the page never painted";

    // A close request hides the window; the program keeps running.
    request_close(display, *window);
    ASSERT_TRUE(eventually([&] { return !viewable(display, *window); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(first.running());

    // A second launch hands its file over and ends; the first shows its window and the page
    // opens the file it received as the event "open-md-file".
    std::size_t windows_before = windows_titled(display, "Cairnote").size();
    ChildProcess& second = launch({"Notes.MD"}, "second.log");
    EXPECT_EQ(second.wait_exit(30s), std::optional<int>(0)) << testing::read_file(root / "second.log");
    EXPECT_TRUE(eventually([&] { return viewable(display, *window); }));
    EXPECT_TRUE(eventually([&] { return note_linked_to(root / "work" / "Notes.MD").has_value(); }))
        << testing::read_file(root / "first.log");
    EXPECT_EQ(windows_titled(display, "Cairnote").size(), windows_before);
    EXPECT_EQ(shown_windows(), std::vector<Window>{*window});
    EXPECT_TRUE(first.running());
    EXPECT_NE(testing::read_file(data_dir() / "logs" / "Cairnote.log").find("[single-instance] 新实例传入 md: Notes.MD"),
              std::string::npos);
    EXPECT_EQ(testing::read_file(root / "second.log"), "");
}

TEST_F(ProgramTest, ANewerDatabaseEndsTheStartWithTheSetupError) {
    fs::create_directories(data_dir());
    {
        auto db = core::Db::open(data_dir() / "app.db").value();
        ASSERT_TRUE(db.execute_batch("PRAGMA user_version = 16"));
    }
    ChildProcess& program = launch({}, "program.log");
    auto status = program.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(testing::read_file(root / "program.log")
                  .find("Failed to setup app: error encountered during setup hook: 数据库版本(16)高于应用支持的版本(15), 请升级应用"),
              std::string::npos)
        << testing::read_file(root / "program.log");
    auto db = core::Db::open(data_dir() / "app.db").value();
    EXPECT_EQ(db.query_row("SELECT COUNT(*) FROM sqlite_master", [](const core::Row& r) { return r.i64(0); }).value(), 0);
}

}  // namespace
}  // namespace cairnote
