/*
 * Runs named commands for the interface. The Registry maps each name in the static command table
 * to a body, and the Dispatcher uses the table's mode to decide where that body runs. submit
 * queues Sync and Turn commands on one command thread with a ticket, so a quit can see what is
 * still pending; Async commands go to a growing worker pool. A Turn command that cannot take the
 * shared sync turn at once waits on its own serial line. Every path ends in run, which turns
 * exceptions into error text, and envelope wraps the reply for the channel.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace cairnote::commands {

// A command's position in this table is its identity everywhere else. Registry stores bodies by
// that index, and queued jobs keep only the index and read the name back from here, since the
// static table outlives every job.
const std::array<CommandSpec, kCommandCount>& command_table() {
    using enum Mode;
    // Only the two file sync commands are Turn. The AI send and write-assist calls and the five
    // sync_webdav_ network calls are Async, and every other entry is Sync. A name listed here with
    // no Registry::add behind it is answered as not found.
    static const std::array<CommandSpec, kCommandCount> table{{
        {"greet", Sync},
        {"get_system_info", Sync},
        {"get_dashboard_stats", Sync},
        {"get_writing_trend", Sync},
        {"get_all_config", Sync},
        {"get_config", Sync},
        {"set_config", Sync},
        {"delete_config", Sync},
        {"create_note", Sync},
        {"update_note", Sync},
        {"delete_note", Sync},
        {"get_note", Sync},
        {"list_notes", Sync},
        {"toggle_pin", Sync},
        {"move_note_to_folder", Sync},
        {"create_folder", Sync},
        {"rename_folder", Sync},
        {"delete_folder", Sync},
        {"list_folders", Sync},
        {"move_folder", Sync},
        {"reorder_folders", Sync},
        {"search_notes", Sync},
        {"soft_delete_note", Sync},
        {"restore_note", Sync},
        {"permanent_delete_note", Sync},
        {"list_trash", Sync},
        {"empty_trash", Sync},
        {"get_daily", Sync},
        {"get_or_create_daily", Sync},
        {"list_daily_dates", Sync},
        {"create_tag", Sync},
        {"list_tags", Sync},
        {"rename_tag", Sync},
        {"delete_tag", Sync},
        {"add_tag_to_note", Sync},
        {"remove_tag_from_note", Sync},
        {"get_note_tags", Sync},
        {"list_notes_by_tag", Sync},
        {"sync_note_links", Sync},
        {"get_backlinks", Sync},
        {"search_link_targets", Sync},
        {"find_note_id_by_title_loose", Sync},
        {"get_graph_data", Sync},
        {"list_ai_models", Sync},
        {"create_ai_model", Sync},
        {"update_ai_model", Sync},
        {"delete_ai_model", Sync},
        {"set_default_ai_model", Sync},
        {"list_ai_conversations", Sync},
        {"create_ai_conversation", Sync},
        {"delete_ai_conversation", Sync},
        {"rename_ai_conversation", Sync},
        {"update_ai_conversation_model", Sync},
        {"list_ai_messages", Sync},
        {"send_ai_message", Async},
        {"cancel_ai_generation", Sync},
        {"ai_write_assist", Async},
        {"cancel_ai_write_assist", Sync},
        {"scan_markdown_folder", Sync},
        {"import_selected_files", Sync},
        {"open_markdown_file", Sync},
        {"take_pending_open_md_path", Sync},
        {"export_notes", Sync},
        {"export_single_note", Sync},
        {"trash_all_notes", Sync},
        {"save_note_image", Sync},
        {"save_note_image_from_path", Sync},
        {"delete_note_images", Sync},
        {"get_images_dir", Sync},
        {"scan_orphan_images", Sync},
        {"clean_orphan_images", Sync},
        {"list_templates", Sync},
        {"get_template", Sync},
        {"create_template", Sync},
        {"update_template", Sync},
        {"delete_template", Sync},
        {"import_pdfs", Sync},
        {"get_pdf_absolute_path", Sync},
        {"get_converter_status", Sync},
        {"diagnose_doc_converter", Sync},
        {"convert_doc_to_docx_base64", Sync},
        {"attach_source_file", Sync},
        {"get_source_file_absolute_path", Sync},
        {"read_file_as_base64", Sync},
        {"sync_export_to_file", Turn},
        {"sync_import_from_file", Turn},
        {"sync_webdav_test", Async},
        {"sync_webdav_push", Async},
        {"sync_webdav_pull", Async},
        {"sync_webdav_preview", Async},
        {"sync_webdav_list_snapshots", Async},
        {"sync_save_webdav_password", Sync},
        {"sync_has_webdav_password", Sync},
        {"sync_delete_webdav_password", Sync},
        {"sync_list_history", Sync},
        {"sync_scheduler_reload", Sync},
        {"list_tasks", Sync},
        {"get_task", Sync},
        {"create_task", Sync},
        {"update_task", Sync},
        {"toggle_task_status", Sync},
        {"delete_task", Sync},
        {"add_task_link", Sync},
        {"remove_task_link", Sync},
        {"get_task_stats", Sync},
        {"snooze_task_reminder", Sync},
    }};
    return table;
}

// --- Args -------------------------------------------------------------------------------------

std::string Args::framed(std::string_view key, std::string_view inner) const {
    // Every argument error names the key and the command. For example, a missing "date" on
    // get_daily reads: invalid args `date` for command `get_daily`: command get_daily missing
    // required key date.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
}

core::Parsed<const Json*> Args::lookup(std::string_view key, bool required) const {
    // A null object means the call carried bytes, so every key, required or optional, fails here.
    if (!object_)
        return std::unexpected(framed(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
    // A payload that is JSON but not an object behaves as if every key were absent.
    if (object_->is_object()) {
        auto found = object_->find(key);
        if (found != object_->end()) return &*found;
    }
    // An absent optional key yields a null pointer, and get_optional_with turns that into an empty
    // optional. A key present with JSON null returns a pointer and is filtered out there instead.
    if (!required) return nullptr;
    return std::unexpected(framed(key, fmt::format("command {} missing required key {}", command_, key)));
}

// Returns a raw pointer borrowed from the context's shared_ptr, which keeps owning the state.
core::Parsed<AppState*> require_state(const CommandContext& context, std::string_view command) {
    if (!context.state)
        return std::unexpected(fmt::format(
            "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
            command));
    return context.state.get();
}

// --- Registry ---------------------------------------------------------------------------------

void Registry::add(std::string_view name, Body body) {
    // A linear scan of the table. The body is stored at the matching position, and adding the same
    // name again replaces the earlier body.
    const auto& table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            bodies_[i] = std::move(body);
            return;
        }
    }
    // This throws while default_registry is being built, so a misspelled name fails at set-up
    // rather than when the command is called.
    throw std::logic_error(fmt::format("command {} is not in the command table", name));
}

std::optional<std::size_t> Registry::find(std::string_view name) const {
    const auto& table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return bodies_[i] ? std::optional(i) : std::nullopt;
    return std::nullopt;
}

std::vector<std::string_view> Registry::registered_names() const {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (bodies_[i]) names.push_back(command_table()[i].name);
    return names;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// --- Dispatcher -------------------------------------------------------------------------------

Dispatcher::Dispatcher(const Registry& registry, CommandContext context, std::size_t async_threads)
    : registry_(registry), context_(std::move(context)), async_pool_(async_threads, kMostAsyncThreads) {}

// Defaulted, so members are destroyed in reverse declaration order: the command thread first, then
// the turn line, then the async pool, all before the context their jobs use.
Dispatcher::~Dispatcher() = default;

// Every dispatch path ends here. The reply is called after the try block, so it runs exactly once
// whether the body returned or threw; an exception from the reply callback itself is not caught.
void Dispatcher::run(std::size_t index, std::string_view name, const Json* args, const ReplyFn& reply) {
    Reply result;
    // A body that throws has a bug; the call is still answered, once, with the text.
    try {
        // Args keeps only views of the name and arguments, so both must live through the body's
        // call. That is why the queued paths pass the table's name and their own copy of the
        // arguments.
        Args reader(name, args);
        result = registry_.body(index)(reader, context_);
    } catch (const std::exception& error) {
        result = std::unexpected(std::string(error.what()));
    } catch (...) {
        result = std::unexpected(std::string("unknown error"));
    }
    reply(std::move(result));
}

void Dispatcher::run_in_turn(std::size_t index, std::string_view name, const Json* args, ReplyFn reply, Ticket ticket) {
    // Without state there is no turn to take, and the body's own require_state produces the error
    // reply.
    if (!context_.state) {  // the body answers that itself
        run(index, name, args, reply);
        note_ended(ticket);
        return;
    }
    // Behind a run already in line this one lines up too: sync runs keep the order they were sent
    // in (an export sent before an import packs the library the import then replaces).
    if (turn_line_.idle()) {
        // Entered here, the turn is this thread's: the run's own entering goes on inside it. A
        // closed turn refuses the run at once, without waiting.
        auto pass = context_.state->sync_turn.try_enter();
        // A pass, or a Closed refusal, runs the body now on this thread, and the pass is held
        // until return. Any other refusal falls through to the line.
        if (pass || pass.error() == core::RunGate::Refusal::Closed) {
            run(index, name, args, reply);
            note_ended(ticket);
            return;
        }
    }
    // The caller's arguments may not outlive this call, so the queued run gets its own copy. A
    // null payload stays null.
    std::optional<Json> owned = args ? std::optional<Json>(*args) : std::nullopt;
    // On the line no pass is taken here, so the run does its waiting on the line's thread while
    // the command thread moves on. The ticket ends only after the reply has been made.
    turn_line_.post([this, index, ticket, owned = std::move(owned), reply = std::move(reply)] {
        run(index, command_table()[index].name, owned ? &*owned : nullptr, reply);
        note_ended(ticket);
    });
}

// Pre-increment makes the first ticket 1, keeping 0 for runs started through invoke. For example,
// three submits get 1, 2 and 3, and the ordered map lists them in that order.
Dispatcher::Ticket Dispatcher::note_sent(std::size_t index) {
    std::lock_guard lock(unfinished_mutex_);
    unfinished_.emplace(++last_ticket_, Unfinished{index});
    return last_ticket_;
}

void Dispatcher::note_begun(Ticket ticket) {
    std::lock_guard lock(unfinished_mutex_);
    // Marks the command as begun, so unfinished() can tell the running command from those queued
    // behind it.
    if (auto found = unfinished_.find(ticket); found != unfinished_.end()) found->second.running = true;
}

void Dispatcher::note_ended(Ticket ticket) {
    // Ticket 0 belongs to invoke runs, which are never recorded, so there is nothing to erase and
    // no lock is taken.
    if (ticket == 0) return;
    std::lock_guard lock(unfinished_mutex_);
    unfinished_.erase(ticket);
}

std::vector<UnfinishedCommand> Dispatcher::unfinished() const {
    std::lock_guard lock(unfinished_mutex_);
    std::vector<UnfinishedCommand> out;
    out.reserve(unfinished_.size());
    // Each name is a view into the static table, so the returned entries stay valid after the lock
    // is released.
    for (const auto& [ticket, command] : unfinished_) out.push_back({command_table()[command.index].name, command.running});
    return out;
}

bool Dispatcher::invoke(std::string_view name, const Json* args, ReplyFn reply) {
    auto index = registry_.find(name);
    if (!index) return false;
    switch (command_table()[*index].mode) {
    // Sync runs on the calling thread before invoke returns. Turn goes through run_in_turn with
    // ticket 0, so nothing is recorded for it.
    case Mode::Sync: run(*index, name, args, reply); return true;
    case Mode::Turn: run_in_turn(*index, name, args, std::move(reply)); return true;
    // Async leaves the switch to be posted below. invoke returns true before the body runs, and
    // the reply comes from a pool thread.
    case Mode::Async: break;
    }
    // The worker owns copies of everything the call carries.
    std::optional<Json> owned = args ? std::optional<Json>(*args) : std::nullopt;
    async_pool_.post([this, index = *index, owned = std::move(owned), reply = std::move(reply)] {
        run(index, command_table()[index].name, owned ? &*owned : nullptr, reply);
    });
    return true;
}

void Dispatcher::submit(std::string name, Json args, ReplyFn reply) {
    auto index = registry_.find(name);
    // An unknown or bodiless name is answered at once on the caller's thread, with no ticket.
    if (!index) {
        reply(std::unexpected(command_not_found(name)));
        return;
    }
    // Async commands skip the quit check and get no ticket, so a quit neither refuses them nor
    // waits for them. Passing the local is enough because invoke copies the arguments.
    if (command_table()[*index].mode == Mode::Async) {
        invoke(name, &args, std::move(reply));
        return;
    }
    // Checked only for commands bound for the command thread, and a refused command is never given
    // a ticket.
    if (quitting_) {
        reply(std::unexpected(std::string(kQuittingText)));
        return;
    }
    // The ticket is recorded before posting, so unfinished() lists the command as queued while it
    // waits behind others.
    const Ticket ticket = note_sent(*index);
    // The job owns the moved arguments. The lambda is mutable so the reply can be moved on to
    // run_in_turn.
    command_thread_.post([this, index = *index, ticket, args = std::move(args), reply = std::move(reply)]() mutable {
        note_begun(ticket);
        std::string_view command = command_table()[index].name;
        // A Turn command hands its ticket to run_in_turn, which ends it after the run, possibly
        // later on the turn line.
        if (command_table()[index].mode == Mode::Turn) {
            run_in_turn(index, command, &args, std::move(reply), ticket);
            return;
        }
        run(index, command, &args, reply);
        note_ended(ticket);
    });
}

// The deadline is fixed before any waiting, so both waits together stay within about the given
// limit.
bool Dispatcher::finish_queued(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Set first, so submit refuses any synchronous command arriving from here on. The waits below
    // cover only commands queued earlier.
    quitting_ = true;
    if (context_.state) context_.state->sync_turn.close();
    // Once the command thread is idle nothing more joins the line: the intake is closed.
    if (!command_thread_.wait_idle(limit)) return false;
    // Whatever limit the command thread left over goes to the turn line, clamped at zero. For
    // example, with a 500 ms limit and the command thread idle after 200 ms, the line gets about
    // 300 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return turn_line_.wait_idle(std::max(left, std::chrono::milliseconds(0)));
}

std::string envelope(const Reply& reply) {
    // Written around the value's own text: the reply is never copied into a second tree.
    std::string out;
    if (reply) {
        constexpr std::string_view kHead = R"({"ok":true,"value":)";
        // Reserved for the head, the value text and the closing brace, so the appends do not
        // reallocate.
        out.reserve(kHead.size() + reply->text().size() + 1);
        out += kHead;
        out += reply->text();
    } else {
        // The error text is escaped as a JSON string, so an error x gives
        // {"ok":false,"error":"x"}.
        out = R"({"ok":false,"error":)";
        core::append_json_string(out, reply.error());
    }
    out += '}';
    return out;
}

std::string envelope(Reply&& reply) {
    // Errors have no value buffer to reuse, so they go through the copying overload. std::as_const
    // selects that overload instead of calling this one again.
    if (!reply) return envelope(std::as_const(reply));
    constexpr std::string_view kHead = R"({"ok":true,"value":)";
    // The value's own text buffer becomes the envelope. The head is inserted in front and the
    // brace appended, so the bytes move within one buffer instead of being copied into a new one.
    std::string out = std::move(*reply).take_text();
    out.reserve(kHead.size() + out.size() + 1);
    out.insert(0, kHead);
    out += '}';
    return out;
}

}  // namespace cairnote::commands
