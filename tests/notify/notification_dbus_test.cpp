// Runs on a private session bus (dbus-run-session, see cmake/notify.cmake) with a small
// notification server of its own on a separate connection, and checks what libnotify really puts
// on the bus.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "platform/gtk/libnotify_notifier.hpp"

namespace cairnote {
namespace {

// Introspection data for the one interface the recorder serves. The signature of `Notify` here
// must match the format string that `on_call` unpacks it with, and `run` registers
// `interfaces[0]`.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
  </interface>
</node>)";

// What the recorder keeps from one `Notify`. `replaces_id`, the hints and the timeout are unpacked
// but not stored.
struct NotifyCall {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
};

// Owns org.freedesktop.Notifications on its own connection and main loop, records every Notify.
class NotificationServer {
public:
    // Blocks until the server thread has set `started_`, so `failure()` is final once the
    // constructor returns: either an error text or empty while the loop serves.
    explicit NotificationServer(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    ~NotificationServer() {
        // The quit is queued on the server's own context, so it runs on the server thread inside
        // its loop. `join` then waits for teardown in `run`.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }

    const std::string& failure() const { return failure_; }
    // Returns a copy taken under the lock, since `on_call` appends from the server thread.
    std::vector<NotifyCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void run() {
        // The context is pushed as this thread's default before the connection is made, so the
        // connection's method calls are dispatched here by `loop_`. Each later setup step runs
        // only if the one before it succeeded, and `error` carries the first failure.
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, false);
        GError* error = nullptr;
        GDBusConnection* connection = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, &error);
        gchar* address = node ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
        // The connection goes straight to the session bus address as a fresh bus connection. That
        // keeps the recorder separate from the connection the notifier under test uses.
        if (address)
            connection = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        guint registration = 0;
        if (connection) {
            // Only the method-call handler is set; there are no properties. The table is static
            // because the registration refers to it for as long as it lasts.
            static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                             node->interfaces[0], &vtable, this, nullptr, &error);
        }
        if (registration) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            // The bus answers 1 when this connection became the primary owner of the name. Any
            // other answer means another owner holds it, and the server reports a failure instead
            // of serving.
            if (reply) {
                guint32 outcome = 0;
                g_variant_get(reply, "(u)", &outcome);
                if (outcome != 1) failure_ = "the notification name is taken";
                g_variant_unref(reply);
            }
        }
        // A GError message replaces any earlier failure text.
        if (error) failure_ = error->message;
        g_clear_error(&error);
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
        // The loop runs only when setup fully succeeded; otherwise teardown follows at once.
        if (failure_.empty()) g_main_loop_run(loop_);

        // Teardown releases in the reverse order of setup, each step only for what was actually
        // created.
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_free(address);
        if (node) g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<NotificationServer*>(self_pointer);
        std::string name = method;
        if (name == "Notify") {
            const gchar *app_name, *app_icon, *summary, *body;
            guint32 replaces_id;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The `&s` values borrow from `parameters` and are copied into `NotifyCall` strings
            // before the call returns. The `as` iterator and the `@a{sv}` hints variant are owned
            // here and freed below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                          &actions, &hints, &timeout);
            NotifyCall call{app_name, app_icon, summary, body, {}};
            const gchar* action;
            while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(call));
            // The returned id is the number of recorded calls: 1 for the first `Notify`, 2 for the
            // second, so it is never 0.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", static_cast<guint32>(self->calls_.size())));
        } else if (name == "GetCapabilities") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
            // Advertises the capabilities given to the constructor. The markup test relies on
            // `body-markup` being present, and the others leave it out.
            for (const auto& cap : self->capabilities_) g_variant_builder_add(&builder, "s", cap.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "recorder", "cairnote-tests", "1", "1.2"));
        } else {
            // `CloseNotification` and any other method get an empty reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::vector<std::string> capabilities_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::string failure_;
    std::vector<NotifyCall> calls_;
};

// Every test needs a session bus. Each test gets its own notifier named "Cairnote", which the
// tests expect to see as `app_name`.
class NotificationDbusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this test under dbus-run-session";
    }
    platform::gtk::LibnotifyNotifier notifier{"Cairnote"};
};

// No recorder is started here, so the notifications name has no owner on the private bus. The
// notify must fail, and its error text must name the interface.
TEST_F(NotificationDbusTest, WithoutAServerTheNotificationFailsWithTheBusMessage) {
    auto shown = notifier.notify("待办提醒：无人接收", "截止 2024-05-01");
    ASSERT_FALSE(shown.has_value());
    EXPECT_NE(shown.error().display().find("org.freedesktop.Notifications"), std::string::npos)
        << shown.error().display();
}

TEST_F(NotificationDbusTest, TheTitleAndBodyReachTheServerAsTheyAre) {
    // With only `body` advertised, the body must arrive exactly as given: the markup case checks
    // that `<`, `&` and `>` are not escaped.
    NotificationServer server({"body"});
    ASSERT_EQ(server.failure(), "");
    struct Case {
        const char* label;
        std::string title;
        std::string body;
    } cases[] = {
        {"reminder with a due date", "待办提醒：交报告", "截止 2024-05-01 10:00:00"},
        {"description as body", "待办提醒：开会", "带上电脑\n第二行"},
        {"empty description", "待办提醒：空描述", ""},
        {"markup characters stay text", "待办提醒：<b>粗</b>", "a < b & c > d"},
    };
    for (const auto& c : cases) ASSERT_TRUE(notifier.notify(c.title, c.body).has_value()) << c.label;

    auto calls = server.calls();
    // Calls are recorded in arrival order, so call i matches case i.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].summary, cases[i].title) << cases[i].label;
        EXPECT_EQ(calls[i].body, cases[i].body) << cases[i].label;
        EXPECT_EQ(calls[i].app_name, "Cairnote") << cases[i].label;
        EXPECT_EQ(calls[i].app_icon, "") << cases[i].label;
        EXPECT_TRUE(calls[i].actions.empty()) << cases[i].label;
    }
}

TEST_F(NotificationDbusTest, AServerThatRendersMarkupGetsTheBodyEscaped) {
    // Advertising `body-markup` makes the notifier escape the body. For example, `<b>` becomes
    // `&lt;b&gt;`, `&` becomes `&amp;` and `"` becomes `&quot;`.
    NotificationServer server({"body", "body-markup"});
    ASSERT_EQ(server.failure(), "");
    auto shown = notifier.notify("待办提醒：<i>标题</i>", "<b>粗</b> & \"引号\"");
    ASSERT_TRUE(shown.has_value()) << shown.error().display();
    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The summary is plain text by definition; only the body is read as markup.
    EXPECT_EQ(calls[0].summary, "待办提醒：<i>标题</i>");
    EXPECT_EQ(calls[0].body, "&lt;b&gt;粗&lt;/b&gt; &amp; &quot;引号&quot;");
}

TEST_F(NotificationDbusTest, TextThatIsNotUtf8IsRepairedInsteadOfRefused) {
    NotificationServer server({"body"});
    ASSERT_EQ(server.failure(), "");
    // Each invalid byte must come through as one U+FFFD replacement character rather than making
    // the notify fail.
    ASSERT_TRUE(notifier.notify("标题\xff", "正文\xfe").has_value());
    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "标题\uFFFD");
    EXPECT_EQ(calls[0].body, "正文\uFFFD");
}

}  // namespace
}  // namespace cairnote
