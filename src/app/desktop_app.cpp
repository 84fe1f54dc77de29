#include "app/desktop_app.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/app_context.hpp"
#include "app/main_window.hpp"
#include "app/quit_wait.hpp"
#include "app/setup_hook.hpp"
#include "app/single_instance.hpp"
#include "commands/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "platform/desktop.hpp"
#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/gio_opener.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_main_window.hpp"
#include "platform/gtk/libnotify_notifier.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/process_control.hpp"
#include "platform/gtk/tray_indicator.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/xdg_autostart.hpp"
#include "platform/router.hpp"
#include "services/app_setup.hpp"
#include "services/sync.hpp"
#include "services/sync_scheduler.hpp"
#include "services/task_reminder.hpp"
#include "services/updater.hpp"

namespace cairnote::app {

namespace {

namespace gtk = platform::gtk;

constexpr std::string_view kIconKey = "/cairnote.svg";
constexpr int kIconSize = 32;

spdlog::logger& log() { return core::logger(services::kAppLogTarget); }

int stop_start(std::string_view message, int status) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return status;
}

// The check marks of the AppIndicator menu, as the tray controller reads and resets them.
class IndicatorMarks final : public TrayCheckItems {
public:
    explicit IndicatorMarks(std::unique_ptr<gtk::TrayIndicator> indicator) : indicator_(std::move(indicator)) {}
    Result<bool> is_checked(std::string_view id) override { return indicator_->is_checked(id); }
    Unit set_checked(std::string_view id, bool checked) override { return indicator_->set_checked(id, checked); }

private:
    std::unique_ptr<gtk::TrayIndicator> indicator_;
};

std::vector<gtk::TrayMenuEntry> indicator_entries(bool autostart_on) {
    std::vector<gtk::TrayMenuEntry> out;
    for (const auto& entry : tray_menu_entries()) {
        auto kind = entry.kind == TrayEntryKind::Separator ? gtk::TrayMenuEntry::Kind::Separator
                    : entry.kind == TrayEntryKind::CheckItem ? gtk::TrayMenuEntry::Kind::CheckItem
                                                             : gtk::TrayMenuEntry::Kind::Item;
        out.push_back({kind, std::string(entry.id), std::string(entry.text), std::string(entry.accelerator),
                       entry.id == kAutostartItem && autostart_on});
    }
    return out;
}

std::optional<gtk::AppIcon> load_app_icon(const context::EmbeddedFileTable& files) {
    const context::EmbeddedFile* file = context::find_embedded_file(files, kIconKey);
    auto bytes = file ? context::decompress_embedded_file(*file) : std::nullopt;
    if (!bytes) return std::nullopt;
    auto icon = gtk::AppIcon::decode(*bytes, kIconSize);
    if (!icon) {
        log().error("应用图标无法解码: {}", icon.error().display());
        return std::nullopt;
    }
    return std::move(*icon);
}

std::filesystem::path own_program_path(const std::vector<std::string>& args) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(args.empty() ? "cairnote" : args.front()) : path;
}

}  // namespace

int run(int argc, char** argv, const RunHooks& hooks) {
    std::vector<std::string> args(argv, argv + argc);
    const bool automation = std::ranges::find(args, kAutomationArgument) != args.end();
    AppContext context = build_context_on_startup_thread();

    // The queue outlives everything below: the process ends through _exit, never by returning
    // from the main loop, so nothing here is torn down while a worker still posts to it.
    static gtk::MainLoopQueue queue;
    static std::function<void(InstanceLaunch)> on_later_launch;

    auto runtime_dir = private_runtime_dir();
    if (!runtime_dir) return stop_start(fmt::format("error while running the application: {}", runtime_dir.error().display()), 1);
    std::error_code cwd_error;
    InstanceLaunch launch{args, std::filesystem::current_path(cwd_error).string()};
    auto instance = SingleInstance::acquire(*runtime_dir / kSingleInstanceSocketName, launch, [](InstanceLaunch later) {
        queue.post([later = std::move(later)] {
            if (on_later_launch) on_later_launch(later);
        });
    });
    if (!instance) return stop_start(fmt::format("error while running the application: {}", instance.error().display()), 1);
    if (instance->handed_over()) {
        if (automation)
            return stop_start("error while running the application: another instance is running; automation needs an "
                              "instance of its own (a separate XDG_RUNTIME_DIR)",
                              1);
        return 0;
    }

    core::LogOptions log_options;
    if (auto log_dir = core::app_log_dir()) log_options.file = *log_dir / core::kLogFileName;
    core::init_logging(log_options);
    // An update of the program's folder that a kill or a power cut interrupted is completed, or
    // undone, before anything else runs; the next start then runs the release it left.
    services::recover_interrupted_update(own_program_path(args).parent_path());

    if (!gtk_init_check(&argc, &argv)) return stop_start("error while running the application: cannot open the display", 1);
    g_set_application_name(std::string(context.product_name).c_str());

    const WindowConfig& config = context.main_window;
    gtk::GtkMainWindow window({std::string(config.title), config.width, config.height, config.min_width,
                               config.min_height, config.decorations});
    gtk::WebViewHost view(queue, *context.interface_files, automation);
    if (automation) log().warn("automation is on: a WebDriver session may drive this window");
    window.set_content(view.widget());
    window.on_close_request([&window] { return hide_on_close(window); });
    auto icon = load_app_icon(*context.interface_files);
    if (icon) gtk_window_set_default_icon(icon->pixbuf());
    // The page starts loading while the setup hook runs; its requests wait for the main loop.
    (void)window.show();
    view.load(std::string(config.url));

    gtk::GtkDialogs dialogs(window.window());
    gtk::GtkStandingQuestion quit_question(window.window());
    // Asked while the program quits, with the window put away: a window of its own.
    gtk::GtkStandingQuestion unfinished_work_question(nullptr);
    gtk::GioOpener opener;
    gtk::XdgAutostart autostart(own_program_path(args));
    gtk::ProcessExit process(args, [&instance] { instance->first->release(); });
    gtk::LibnotifyNotifier notifier(std::string(context.product_name));
    platform::EventBridge page_events;
    gtk::PageEventSink events(queue, view);
    view.set_link_opener([&opener](const std::string& url) {
        if (auto opened = opener.open_url(url); !opened) log().error("打开链接失败: {}", opened.error().display());
    });

    gtk::TrayIndicator* tray_indicator = nullptr;
    std::unique_ptr<services::SyncScheduler> scheduler;
    std::unique_ptr<services::TaskReminderLoop> reminder;
    SetupParts parts{
        .resolve_data_dir = [] { return core::app_data_dir(); },
        .args = args,
        .window = &window,
        .launch_at_login = autostart,
        .process = process,
        .page_events = page_events,
        .events = events,
        .build_tray_icon = [&](TrayController& controller, bool autostart_on) -> Result<std::unique_ptr<TrayCheckItems>> {
            if (!icon) return fail(AppError::custom(std::string(kMissingIconText)));
            auto icon_file = TRY(icon->write_png(*runtime_dir / "cairnote-tray.png"));
            auto indicator = TRY(gtk::TrayIndicator::create(
                std::string(context.identifier), icon_file, std::string(kTrayTooltip), indicator_entries(autostart_on),
                "show", [&controller](std::string_view id) { controller.on_menu_event(id); }));
            tray_indicator = indicator.get();
            return std::make_unique<IndicatorMarks>(std::move(indicator));
        },
        // The tray exists before the scheduler: a click that comes first finds nothing to start.
        .push_now =
            [&scheduler] {
                if (scheduler) scheduler->push_now();
            },
        .hand_quit_to_page =
            [&view](std::function<void(bool)> taken) {
                view.emit_answered(kQuitRequestedEvent, nullptr, std::move(taken));
            },
        .after = [](std::chrono::milliseconds delay, std::function<void()> job) { gtk::run_after(delay, std::move(job)); },
        .quit_question = &quit_question,
        .start_background_tasks =
            [&](std::shared_ptr<AppState> state) {
                scheduler = std::make_unique<services::SyncScheduler>(state, events);
                reminder = std::make_unique<services::TaskReminderLoop>(std::move(state), notifier, events);
            },
    };
    auto running = setup_app(parts);
    if (!running) {
        std::string message = setup_failure_message(running.error());
        log().error("{}", message);
        return stop_start(message, 101);
    }

    const auto& data_dir = running->state->data_dir;
    platform::KeyValueStores stores(data_dir);
    platform::Desktop desktop{window, dialogs, opener, autostart, process, notifier, stores, page_events};
    commands::Dispatcher dispatcher(commands::default_registry(), commands::CommandContext{running->state, &events, data_dir});
    platform::CommandRouter router(dispatcher, desktop);
    // An update replaces the release tree the program runs from (and refuses any folder that is
    // not one); a restart then starts the new program.
    services::UpdateService updater(
        services::UpdaterSettings{{context.update_endpoints.begin(), context.update_endpoints.end()},
                                  std::string(context.update_pubkey)},
        std::string(context.version), own_program_path(args).parent_path());
    router.serve_updates(updater, events);
    // The window and the tray go at once. Every command already sent still runs to its end: a
    // save the page sent is never dropped, unless the user, asked once the wait lasts, chooses to
    // quit at once. A sync run that has not had its turn is refused instead; the one building or
    // applying a package (a pull runs on the worker pool, outside the command queue) gets a
    // bounded time, and one cut off even so is taken up by the next start.
    QuitWait quit_wait({
        .dispatcher = dispatcher,
        .state = running->state,
        .question = unfinished_work_question,
        .put_away =
            [&window, &tray_indicator] {
                (void)window.hide();
                if (tray_indicator) tray_indicator->put_away();
                gdk_display_flush(gdk_display_get_default());
            },
        .post = [](std::function<void()> job) { queue.post(std::move(job)); },
        .after = [](std::chrono::milliseconds delay, std::function<void()> job) { gtk::run_after(delay, std::move(job)); },
        .run_until = gtk::run_main_loop_until,
    });
    process.set_before_exit([&quit_wait] { quit_wait.wait(); });

    view.set_asset_scope(data_dir);
    view.set_page_lost_observer([tray = running->tray.get()] { tray->on_page_lost(); });
    view.set_command_handler([&router](std::string command, core::Json command_args, commands::ReplyFn reply) {
        router.route(std::move(command), std::move(command_args), platform::kMainWindowLabel, std::move(reply));
    });
    if (hooks.on_first_reply) {
        view.set_reply_observer([observer = hooks.on_first_reply, fired = false]() mutable {
            if (!std::exchange(fired, true)) observer();
        });
    }
    on_later_launch = [&window, &events, &quit_wait](const InstanceLaunch& later) {
        if (quit_wait.on_later_launch()) return;
        on_second_instance(&window, events, later.args, later.cwd);
    };

    gtk_main();
    return 0;
}

}  // namespace cairnote::app
