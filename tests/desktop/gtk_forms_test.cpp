// The GTK forms of the window, the tray menu and the icon, on a private X server and session bus.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "context/embedded_files.hpp"
#include "context/embedded_interface.hpp"
#include "desktop/desktop_support.hpp"
#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/gtk_main_window.hpp"
#include "platform/gtk/tray_indicator.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::gtk::TrayMenuEntry;

// Runs the default GLib main context without blocking for the whole span, so queued GTK work such
// as mapping, unmapping and close handling has taken place before the next check; it returns only
// once the span has passed.
void pump(std::chrono::milliseconds span = 300ms) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

class GtkFormsTest : public ::testing::Test {
protected:
    // One private X server and session bus serve every test in the suite; DISPLAY, the bus address
    // and NO_AT_BRIDGE must be set before gtk_init_check, and a failed init stops the suite here.
    static void SetUpTestSuite() {
        root_ = new testing::TempDir();
        // The session is started under root_'s path, so root_ is created first and has to outlive
        // it.
        session_ = new testing::TestDisplay(testing::TestDisplay::start(root_->path()));
        ::setenv("DISPLAY", session_->display.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    // Teardown runs in reverse order of creation, so the display and bus stop before the folder
    // they were started in is removed.
    static void TearDownTestSuite() {
        delete session_;
        delete root_;
    }

    static inline testing::TempDir* root_ = nullptr;
    static inline testing::TestDisplay* session_ = nullptr;
};

TEST_F(GtkFormsTest, TheWindowHidesOnACloseRequestAndAnswersItsState) {
    // The checks below expect this window to come up 1200 by 800 and without decorations.
    platform::gtk::GtkMainWindow window({"Cairnote", 1200, 800, 900, 600, false});
    int close_requests = 0;
    // The handler hands back what hide_on_close gives, so the close request is cancelled and the
    // window is only hidden; the counter proves a single close runs it once.
    window.on_close_request([&] {
        ++close_requests;
        return app::hide_on_close(window);
    });
    ASSERT_TRUE(window.show());
    // The show has to be processed by the X server before is_visible can report it.
    pump();
    EXPECT_TRUE(window.is_visible().value());
    EXPECT_FALSE(gtk_window_get_decorated(window.window()));
    int width = 0, height = 0;
    gtk_window_get_size(window.window(), &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);

    ASSERT_TRUE(window.close());
    pump();
    EXPECT_EQ(close_requests, 1);
    EXPECT_FALSE(window.is_visible().value());
    // A GdkWindow that still exists after the close shows the widget was hidden rather than
    // destroyed.
    EXPECT_NE(gtk_widget_get_window(GTK_WIDGET(window.window())), nullptr);  // hidden, not destroyed

    ASSERT_TRUE(window.set_always_on_top(true));
    EXPECT_TRUE(window.is_always_on_top().value());
    EXPECT_FALSE(window.start_dragging());  // no press to drag from
}

TEST_F(GtkFormsTest, TrayEntriesReportTheirIdAfterTheMarkChangedAndResetsStaySilent) {
    testing::TempDir icons;
    // The find result is dereferenced unchecked, so this relies on "/cairnote.svg" being in the
    // embedded interface files.
    auto svg = context::decompress_embedded_file(*context::find_embedded_file(context::embedded_interface(), "/cairnote.svg"));
    ASSERT_TRUE(svg);
    auto icon = platform::gtk::AppIcon::decode(*svg, 32);
    ASSERT_TRUE(icon) << icon.error().display();
    EXPECT_EQ(gdk_pixbuf_get_width(icon->pixbuf()), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon->pixbuf()), 32);
    // The tray is given a PNG file path, so the decoded 32 by 32 icon is written into a temporary
    // folder first.
    auto file = icon->write_png(icons / "cairnote-tray.png");
    ASSERT_TRUE(file);

    std::vector<TrayMenuEntry> entries{
        {TrayMenuEntry::Kind::Item, "new-note", "新建笔记", "Ctrl+N", false},
        {TrayMenuEntry::Kind::Separator, "", "", "", false},
        {TrayMenuEntry::Kind::CheckItem, "always-on-top", "窗口置顶", "", false},
        {TrayMenuEntry::Kind::CheckItem, "autostart", "开机自启", "", true},
        {TrayMenuEntry::Kind::Item, "show", "显示窗口", "", false},
    };
    std::vector<std::pair<std::string, bool>> chosen;
    // The callback needs the tray to read a mark, but the tray exists only after create returns;
    // the slot is filled in just after that and before any entry is activated, so the callback
    // never dereferences it while it is null.
    std::unique_ptr<platform::gtk::TrayIndicator>* tray_slot = nullptr;
    auto tray = platform::gtk::TrayIndicator::create("com.velmora.qv", *file, "Cairnote", entries, "show",
                                                     [&](std::string_view id) {
                                                         // The mark is read inside the callback, which shows
                                                         // whether the check item had already flipped when
                                                         // its id arrived.
                                                         bool mark = id == "always-on-top" && (*tray_slot)->is_checked(id).value();
                                                         chosen.emplace_back(std::string(id), mark);
                                                     });
    ASSERT_TRUE(tray) << tray.error().display();
    tray_slot = &*tray;
    EXPECT_FALSE((*tray)->is_checked("always-on-top").value());
    EXPECT_TRUE((*tray)->is_checked("autostart").value());
    // Asking for the mark of a plain item yields an error rather than a false value.
    EXPECT_FALSE((*tray)->is_checked("new-note"));  // not a check item

    // Choosing entries as the panel does: a check item has flipped before its id arrives.
    auto activate = [&](const std::string& text) {
        // Every menu child whose label matches is activated; separators may carry no label, hence
        // the null check. g_list_free releases only the list, not the widgets.
        GList* items = gtk_container_get_children(GTK_CONTAINER((*tray)->menu()));
        for (GList* node = items; node; node = node->next) {
            auto* item = GTK_MENU_ITEM(node->data);
            const char* label = gtk_menu_item_get_label(item);
            if (label && text == label) gtk_menu_item_activate(item);
        }
        g_list_free(items);
    };
    activate("窗口置顶");
    activate("新建笔记");
    // The always-on-top entry started unchecked, so after its activation it reads true; the plain
    // item reports false.
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, bool>>{{"always-on-top", true}, {"new-note", false}}));

    chosen.clear();
    // Setting a mark from code must not call the choice callback, so chosen stays empty.
    ASSERT_TRUE((*tray)->set_checked("always-on-top", false));  // a reset is not a choice
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE((*tray)->is_checked("always-on-top").value());
}

TEST_F(GtkFormsTest, AnIconThatIsNoImageIsRefused) {
    // Both a truncated SVG and empty input fail to decode.
    EXPECT_FALSE(platform::gtk::AppIcon::decode("<svg", 32));
    EXPECT_FALSE(platform::gtk::AppIcon::decode("", 32));
}

}  // namespace
}  // namespace cairnote
