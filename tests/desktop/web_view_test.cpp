// The web view with a page made here, under a private X server: the page's policy is enforced
// (an inline script and a script from the asset scheme never run), commands and their replies
// cross the real bridge, an event emitted before a reply reaches the page before it, the asset
// scheme shows a picture from the data folder and refuses one outside, a stored file shows in a
// frame but never in place of the page, navigation away is refused, and a page that is not the
// application's own is not answered. Automation is refused unless the view was made for it.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/desktop_support.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/web_view.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Encodes a 4×4 RGB image filled with one colour as PNG bytes, giving the asset tests a real
// picture to load. The encoder's buffer and the pixbuf are both freed before returning.
std::string png_bytes() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

std::string asset_url(const fs::path& path) {
    gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string url = "asset://localhost/" + std::string(escaped);
    g_free(escaped);
    return url;
}

// Runs non-blocking iterations of the default main context until the condition holds or patience
// runs out. It then checks the condition once more, so a condition met right at the deadline still
// counts.
bool pump_until(const std::function<bool()>& condition, std::chrono::seconds patience = 45s) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return condition();
}

// One command as it reached the backend handler, in arrival order.
struct Received {
    std::string command;
    core::Json args;
};

TEST(WebViewTest, PageTalksToTheBackendOnlyThroughTheBridgeAndUnderItsPolicy) {
    testing::TempDir root;
    auto session = testing::TestDisplay::start(root.path());
    session.use_in_this_process(root.path());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    fs::path data = root / "data";
    // inside.png lies under the data folder and outside.png lies beside it, outside that folder.
    // evil.js sits inside the scope but must still never run as a page script.
    testing::write_file(data / "qv_assets" / "images" / "1" / "inside.png", png_bytes());
    testing::write_file(root / "outside.png", png_bytes());
    testing::write_file(data / "evil.js",
                        "window.webkit.messageHandlers.cairnote.postMessage({cmd: 'asset-script-ran', args: {}});");

    // Of the three scripts, only /app.js, served from the embedded table, may run. The inline
    // script and the asset-scheme script would post commands that the final checks require never
    // to arrive.
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
        "<script src=\"/app.js\"></script>"
        "<script>window.webkit.messageHandlers.cairnote.postMessage({cmd: 'inline-ran', args: {}});</script>"
        "<script src=\"" + asset_url(data / "evil.js") + "\"></script>"
        "</head><body>page</body></html>";
    // Each await on post waits for the backend's reply, which keeps the posted commands in a fixed
    // order. The script ends by trying two navigations and reporting location.href after each.
    const std::string app = "const INSIDE = '" + asset_url(data / "qv_assets" / "images" / "1" / "inside.png") + "';\n"
                            "const OUTSIDE = '" + asset_url(root / "outside.png") + "';\n" + R"JS(
const post = (cmd, args = {}) => window.webkit.messageHandlers.cairnote.postMessage({ cmd, args });
window.__cairnoteEmit = (name, payload) => { post('got-event', { name, payload }); };
const load = (src) => new Promise((done) => {
  const img = new Image();
  img.onload = () => done(true);
  img.onerror = () => done(false);
  img.src = src;
});
(async () => {
  const reply = await post('ping', { n: 1 });
  await post('reply-was', { reply });
  await post('images', { inside: await load(INSIDE), outside: await load(OUTSIDE) });
  // A stored file may show in a frame, never in place of the page.
  const frame = document.createElement('iframe');
  const framed = new Promise((done) => { frame.onload = () => done(true); });
  frame.src = INSIDE;
  document.body.appendChild(frame);
  await post('framed', { loaded: await framed });
  location.href = INSIDE;
  await new Promise((done) => setTimeout(done, 500));
  await post('after-asset-link', { href: location.href });
  location.href = 'https://example.invalid/';
  setTimeout(() => post('still-here', { href: location.href }), 300);
})();
)JS";
    // Both files are stored brotli-compressed in the table the host serves pages from.
    auto index = testing::brotli_stream(page), script = testing::brotli_stream(app);
    std::vector<context::EmbeddedFile> files{{"/app.js", script}, {"/index.html", index}};
    context::EmbeddedFileTable table{files, {}, {}};

    platform::gtk::MainLoopQueue queue;
    platform::gtk::WebViewHost host(queue, table);
    platform::gtk::PageEventSink events(queue, host);
    {
        // A view made normally refuses automation. A second host made with true allows it and is
        // controlled by it, and it is destroyed at the end of this block.
        auto* view = WEBKIT_WEB_VIEW(host.widget());
        EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)));
        EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(view));
        platform::gtk::WebViewHost driven(queue, table, true);
        auto* driven_view = WEBKIT_WEB_VIEW(driven.widget());
        EXPECT_TRUE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(driven_view)));
        EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(driven_view));
    }
    std::vector<Received> received;
    // Images under data load; outside.png, beyond this folder, must fail to load.
    host.set_asset_scope(data);
    // ping emits an event and then replies from another thread, so the reply crosses back after
    // the event. Every other command is answered null at once.
    host.set_command_handler([&](std::string command, core::Json args, commands::ReplyFn reply) {
        received.push_back({command, args});
        if (command == "ping") {
            // A command's event goes out before its reply and must arrive first.
            events.emit("test:event", commands::Value::object({{"text", "二"}, {"list", {1, 2}}}));
            std::thread([reply] { reply(commands::Value("pong")); }).detach();
            return;
        }
        reply(commands::Value(nullptr));
    });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), host.widget());
    gtk_widget_show_all(window);
    host.load("cairnote://localhost/index.html");

    auto seen = [&](const std::string& command) {
        return std::ranges::find(received, command, &Received::command) != received.end();
    };
    // still-here is the script's last post. The extra second of pumping gives anything forbidden
    // time to arrive and break the order check.
    ASSERT_TRUE(pump_until([&] { return seen("still-here"); }));
    pump_until([] { return false; }, 1s);  // time for anything that should not come

    std::vector<std::string> order;
    for (const auto& r : received) order.push_back(r.command);
    // got-event falls between ping and reply-was, proving the event reached the page before ping's
    // reply.
    EXPECT_EQ(order, (std::vector<std::string>{"ping", "got-event", "reply-was", "images", "framed", "after-asset-link",
                                               "still-here"}));
    auto find = [&](const std::string& command) { return std::ranges::find(received, command, &Received::command)->args; };
    EXPECT_EQ(find("got-event"), (core::Json{{"name", "test:event"}, {"payload", {{"text", "二"}, {"list", {1, 2}}}}}));
    // The page receives the reply envelope as JSON text, not as a parsed object.
    EXPECT_EQ(find("reply-was")["reply"], R"({"ok":true,"value":"pong"})");
    EXPECT_EQ(find("images"), (core::Json{{"inside", true}, {"outside", false}}));
    // An unchanged href after each navigation attempt means both were refused.
    EXPECT_EQ(find("after-asset-link")["href"], "cairnote://localhost/index.html");
    EXPECT_EQ(find("still-here")["href"], "cairnote://localhost/index.html");

    // A page that is not the application's own gets no answer from the backend.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(host.widget()), "about:blank");
    // Waits until about:blank has fully loaded, so the next script runs in that page.
    ASSERT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(host.widget()));
        return uri && std::string(uri) == "about:blank" && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(host.widget()));
    }));
    std::optional<std::string> answer;
    // Posts from about:blank and stores the result as text; a failed call stores an empty string
    // instead.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(host.widget()),
        "return await window.webkit.messageHandlers.cairnote.postMessage({cmd: 'from-blank', args: {}});", -1, nullptr,
        nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            auto* out = static_cast<std::optional<std::string>*>(data);
            if (value) {
                char* text = jsc_value_to_string(value);
                *out = text;
                g_free(text);
                g_object_unref(value);
            } else {
                *out = "";
            }
        },
        &answer);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    // The refusal comes back to the page as an error envelope, and the handler never sees
    // from-blank.
    EXPECT_EQ(*answer, R"({"ok":false,"error":"commands are accepted only from the application's own page"})");
    EXPECT_FALSE(seen("from-blank"));
    EXPECT_FALSE(seen("inline-ran"));
    EXPECT_FALSE(seen("asset-script-ran"));

    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace cairnote
