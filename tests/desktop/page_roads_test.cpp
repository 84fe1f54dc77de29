// What keeps the page from being taken away under the user, under a private X server: WebKit's
// own context menu loses the entries that reload or leave the page and keeps the editing ones;
// the view tells whether the page took an event; a page whose process dies is loaded again at
// its route, told why; and the native question that stands until it is answered.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/desktop_support.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/web_view.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the condition as evaluated once more after the loop, so a condition that becomes true on
// the last iteration still counts; the default patience is 45 seconds.
bool pump_until(const std::function<bool()>& condition, std::chrono::seconds patience = 45s) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return condition();
}

// The processes this test process started whose command name is `name`.
std::vector<pid_t> children_named(const std::string& name) {
    // Reads each /proc/<pid>/stat; the command name lies between the first '(' and the last ')',
    // since the name itself may contain parentheses.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        int parent = 0;
        char state = 0;
        // After ") " come the state letter and then the parent pid, e.g. ") S 4242".
        std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent);
        // The kernel truncates command names to 15 characters, so "WebKitWebProcess" shows up as
        // "WebKitWebProces"; matching by prefix of name finds it, and only direct children of this
        // process are kept.
        if (parent == ::getpid() && name.starts_with(comm)) found.push_back(std::stoi(entry.path().filename()));
    }
    return found;
}

class PageRoadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testing::TempDir();
        session_ = new testing::TestDisplay(testing::TestDisplay::start(root_->path()));
        // This process is set up to use the started session under root_ before GTK is initialised.
        session_->use_in_this_process(root_->path());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() {
        delete session_;
        delete root_;
    }

    static inline testing::TempDir* root_ = nullptr;
    static inline testing::TestDisplay* session_ = nullptr;
};

// Each case builds a menu from stock actions and compares what is left and the count
// remove_leading_away reports. Removed separators are not counted: in the selected-text case eight
// items become three, yet only GO_BACK and RELOAD make up the reported 2.
TEST_F(PageRoadsTest, TheContextMenuKeepsWhatEditsAndLosesWhatLeavesThePage) {
    // Separators have no stock action, so NO_ACTION marks them in both the offered and the
    // expected lists.
    constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    using Actions = std::vector<WebKitContextMenuAction>;
    struct Case {
        std::string name;
        Actions offered;
        Actions left;
        int removed;
    } cases[] = {
        {"an empty spot",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {},
         4},
        {"an editable spot",
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
          WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
          WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         0},
        {"a link",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
         {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
         2},
        {"an image in a frame",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
         2},
        {"selected text on a page: the separators left dangling go",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebKitContextMenu* menu = webkit_context_menu_new();
        for (auto action : c.offered) {
            webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                                  : webkit_context_menu_item_new_from_stock_action(action));
        }
        EXPECT_EQ(platform::gtk::remove_leading_away(menu), c.removed);
        Actions left;
        // The list belongs to the menu, so it is walked without being freed; unreffing the menu at
        // the end releases the menu and its items.
        for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
            left.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                       : webkit_context_menu_item_get_stock_action(item));
        }
        EXPECT_EQ(left, c.left);
        g_object_unref(menu);
    }
}

TEST_F(PageRoadsTest, APageLoadedAgainKeepsItsRouteAndIsToldWhy) {
    struct Case {
        std::string page;
        std::string reason;
        std::string loaded;
    } cases[] = {
        {"cairnote://localhost/index.html#/notes/12", "crashed", "cairnote://localhost/index.html?restored=crashed#/notes/12"},
        {"cairnote://localhost/index.html?restored=crashed#/daily", "memory",
         "cairnote://localhost/index.html?restored=memory#/daily"},
        {"cairnote://localhost/index.html", "crashed", "cairnote://localhost/index.html?restored=crashed"},
        {"about:blank", "crashed", "cairnote://localhost/index.html?restored=crashed"},
        {"https://elsewhere.invalid/#/notes/1", "crashed", "cairnote://localhost/index.html?restored=crashed"},
        {"", "crashed", "cairnote://localhost/index.html?restored=crashed"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::gtk::restored_page_url(c.page, c.reason), c.loaded) << c.page;
}

struct Posted {
    std::string command;
    core::Json args;
};

TEST_F(PageRoadsTest, TheViewTellsWhetherThePageTookAnEventAndBringsADeadPageBack) {
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/app.js\"></script></head><body>page</body></html>";
    // The script posts "loaded" with its href on every load, which lets the test see the URL of a
    // reload; __cairnoteEmit takes only "listened", posts "got" for it and returns true.
    const std::string app = R"JS(
const post = (cmd, args = {}) => window.webkit.messageHandlers.cairnote.postMessage({ cmd, args });
window.__cairnoteEmit = (name, payload) => {
  if (name !== 'listened') return false;
  post('got', { payload });
  return true;
};
post('loaded', { href: location.href });
)JS";
    // The embedded files are stored as Brotli streams, so the test compresses the page and the
    // script before building the table.
    auto index = testing::brotli_stream(page), script = testing::brotli_stream(app);
    std::vector<context::EmbeddedFile> files{{"/app.js", script}, {"/index.html", index}};
    context::EmbeddedFileTable table{files, {}, {}};

    platform::gtk::MainLoopQueue queue;
    platform::gtk::WebViewHost host(queue, table);
    std::vector<Posted> posted;
    int lost = 0;
    // Every command is recorded and answered with null.
    host.set_command_handler([&](std::string command, core::Json args, commands::ReplyFn reply) {
        posted.push_back({command, args});
        reply(commands::Value(nullptr));
    });
    host.set_page_lost_observer([&] { ++lost; });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), host.widget());
    gtk_widget_show_all(window);
    host.load("cairnote://localhost/index.html#/notes/3");
    // True once any recorded "loaded" message carries exactly this href.
    auto loaded_at = [&](const std::string& href) {
        return std::ranges::any_of(posted, [&](const Posted& p) { return p.command == "loaded" && p.args["href"] == href; });
    };
    ASSERT_TRUE(pump_until([&] { return loaded_at("cairnote://localhost/index.html#/notes/3"); }));

    std::vector<std::pair<std::string, bool>> answers;
    for (std::string name : {"listened", "unheard"})
        host.emit_answered(name, commands::Value("载荷"), [&answers, name](bool taken) { answers.emplace_back(name, taken); });
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"listened", true}, {"unheard", false}}));
    // Only "listened" was taken, so exactly one "got" was posted.
    EXPECT_EQ(std::ranges::count(posted, std::string("got"), &Posted::command), 1);

    // The page's process dies: the view says so and loads the page again at its route.
    auto web_processes = children_named("WebKitWebProcess");
    ASSERT_EQ(web_processes.size(), 1u);
    ASSERT_EQ(::kill(web_processes.front(), SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return loaded_at("cairnote://localhost/index.html?restored=crashed#/notes/3"); }));
    // The page-lost observer runs once per lost page.
    EXPECT_EQ(lost, 1);

    // The page loaded again takes events again.
    host.emit_answered("listened", commands::Value(nullptr), [&answers](bool taken) { answers.emplace_back("after", taken); });
    ASSERT_TRUE(pump_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers.back(), (std::pair<std::string, bool>{"after", true}));

    // Destroying the toplevel also destroys the view's widget.
    gtk_widget_destroy(window);
}

TEST_F(PageRoadsTest, TheStandingQuestionAnswersOnceAndCanBeBroughtForwardOrWithdrawn) {
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent), 900, 600);
    gtk_widget_show_all(parent);
    platform::gtk::GtkStandingQuestion question(GTK_WINDOW(parent));
    const platform::MessageDialogOptions options{
        .message = "界面没有响应，仍要退出吗？",
        .detail = "界面没有接手退出请求，它可能正忙，或已停止响应。现在退出，界面里还没保存的修改会丢失。",
        .title = "退出 Cairnote",
        .kind = platform::MessageKind::Warning,
        .ok_label = "仍要退出",
        .cancel_label = "不退出",
    };
    std::vector<bool> answers;
    // The first ask opens the dialog; a second ask while it is open keeps the same dialog, as the
    // following check shows.
    question.ask(options, [&](bool quit) { answers.push_back(quit); });
    ASSERT_TRUE(question.is_open());
    GtkWidget* dialog = question.dialog();
    question.ask(options, [&](bool) { answers.push_back(false); });  // already open: no second one
    EXPECT_EQ(question.dialog(), dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "退出 Cairnote");
    std::vector<std::string> buttons;
    // The action area is expected to list the cancel button first and the OK button second.
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* node = children; node; node = node->next) buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(node->data)));
    g_list_free(children);
    EXPECT_EQ(buttons, (std::vector<std::string>{"不退出", "仍要退出"}));

    // A picture of it, once it is on screen and drawn (more than a few colours: text on a face).
    fs::path picture = fs::path(CAIRNOTE_BINARY_DIR) / "desktop-screenshots" / "quit-anyway-question.png";
    fs::create_directories(picture.parent_path());
    // Pumps until the dialog is viewable and drawn: pixels are sampled every second row and
    // column, and rows stop being read once 16 distinct colours are found. Each colour is packed
    // as 24-bit RGB, so (255, 0, 0) becomes 0xFF0000; a blank or few-colour window keeps the loop
    // pumping.
    ASSERT_TRUE(pump_until([&] {
        GdkWindow* shown = gtk_widget_get_window(dialog);
        if (!shown || !gdk_window_is_viewable(shown)) return false;
        GdkPixbuf* pixels = gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
        if (!pixels) return false;
        std::set<std::uint32_t> colours;
        const guchar* bytes = gdk_pixbuf_read_pixels(pixels);
        const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
        for (int y = 0; y < gdk_pixbuf_get_height(pixels) && colours.size() < 16; y += 2) {
            for (int x = 0; x < gdk_pixbuf_get_width(pixels); x += 2) {
                const guchar* p = bytes + y * stride + x * channels;
                colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            }
        }
        // The picture is saved only once enough colours are seen; a failed save also counts as not
        // drawn.
        bool drawn = colours.size() >= 16 && gdk_pixbuf_save(pixels, picture.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixels);
        return drawn;
    }));

    question.bring_forward();
    // Withdrawing closes the dialog without calling any callback, so neither callback from the
    // first round ever runs.
    question.withdraw();
    EXPECT_FALSE(question.is_open());
    EXPECT_TRUE(answers.empty());  // withdrawn: never answered

    question.ask(options, [&](bool quit) { answers.push_back(quit); });
    // OK answers true; a delete-event response, as when the dialog window is closed, answers
    // false.
    gtk_dialog_response(GTK_DIALOG(question.dialog()), GTK_RESPONSE_OK);
    EXPECT_FALSE(question.is_open());
    EXPECT_EQ(answers, std::vector<bool>{true});
    question.ask(options, [&](bool quit) { answers.push_back(quit); });
    gtk_dialog_response(GTK_DIALOG(question.dialog()), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    gtk_widget_destroy(parent);
}

}  // namespace
}  // namespace cairnote
