#pragma once
// The one entry from the interface to the system's logic: a command name and a JSON argument
// object go in; a JSON value or an error text comes out, exactly once per call.

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/allocator.hpp"
#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/worker_pool.hpp"

namespace cairnote::commands {

using core::Json;
using Value = core::EventPayload;  // free-form replies and event payloads: keys in insertion order

// A reply's value as compact JSON text, written once where the reply is made: records and lists
// of records by their writers, free-form values dumped from their tree.
class ReplyValue {
public:
    ReplyValue() = default;  // null
    ReplyValue(const ReplyValue&) = default;
    ReplyValue(ReplyValue&&) = default;
    ReplyValue& operator=(const ReplyValue&) = default;
    ReplyValue& operator=(ReplyValue&&) = default;
    // The buffer of a large reply that was not handed on (read back and dropped, or answered
    // with a copy) is kept for the next one.
    ~ReplyValue() {
        if (text_.capacity() >= core::kLeastKeptReplyBytes) core::keep_reply_buffer(std::move(text_));
    }
    template <typename T>
        requires(!std::same_as<std::remove_cvref_t<T>, ReplyValue> && std::constructible_from<Value, T>)
    ReplyValue(T&& tree) : text_(core::to_json_text(Value(std::forward<T>(tree)))) {}

    // Text that already is one JSON value (a writer's output).
    static ReplyValue from_text(std::string json) {
        ReplyValue value;
        value.text_ = std::move(json);
        return value;
    }

    const std::string& text() const { return text_; }
    // The text itself, buffer and all, for the one who sends it on.
    std::string take_text() && { return std::move(text_); }

    // Reading a reply back, for the callers that look inside one (tests, tools): the text is
    // parsed on first use and kept with the value. Never needed on the way to the window.
    std::string dump() const { return text_; }
    const Value& tree() const {
        if (!tree_) tree_ = std::make_shared<const Value>(Value::parse(text_));
        return *tree_;
    }
    operator const Value&() const { return tree(); }
    const Value& operator[](std::string_view key) const { return tree().at(key); }
    const Value& operator[](std::size_t index) const { return tree().at(index); }
    const Value& at(std::string_view key) const { return tree().at(key); }
    template <typename T>
    T get() const {
        return tree().get<T>();
    }
    std::size_t size() const { return tree().size(); }
    Value::const_iterator begin() const { return tree().begin(); }
    Value::const_iterator end() const { return tree().end(); }
    friend bool operator==(const ReplyValue& a, const ReplyValue& b) { return a.text_ == b.text_; }
    template <typename T>
        requires(!std::same_as<T, ReplyValue> && std::constructible_from<Value, const T&>)
    friend bool operator==(const ReplyValue& a, const T& b) {
        return a.tree() == Value(b);
    }

private:
    std::string text_ = "null";
    mutable std::shared_ptr<const Value> tree_;
};

using Reply = std::expected<ReplyValue, std::string>;  // the value, or the error text the interface sees
using ReplyFn = std::function<void(Reply)>;

// Sync: on the command thread, one at a time, in arrival order. Async: on the worker pool.
// Turn: a sync run of the command channel (file export and import), which builds or applies a
// package only in the sync turn: on the command thread like Sync while the turn is free; when it
// would have to wait, it waits on a line of its own, behind the runs already waiting there, and
// answers once it has had its turn, while the commands after it go on.
enum class Mode { Sync, Async, Turn };

// A synchronous command sent and not yet at its end, as a quit that waits for it names it.
struct UnfinishedCommand {
    std::string_view name;  // the command's name in the table
    bool running = false;   // begun (false: queued behind the one running)

    friend bool operator==(const UnfinishedCommand&, const UnfinishedCommand&) = default;
};

// Where the backend's events go; defined below the services, which announce through it too.
using core::EventSink;

// What a body reaches besides its arguments: the shared state (absent before set-up), the
// event channel and the application's data folder.
struct CommandContext {
    std::shared_ptr<AppState> state;
    EventSink* events = nullptr;
    std::filesystem::path data_dir;

    void emit(std::string_view name, const Value& payload) const {
        if (events) events->emit(name, payload);
    }
};

// The arguments of one call, read by key in the order a command lists them.
class Args {
public:
    // `object` is null when the call carried raw bytes instead of JSON.
    Args(std::string_view command, const Json* object) : command_(command), object_(object) {}

    template <typename T>
    core::Parsed<T> get(std::string_view key) const {
        return get_with(key, [](const Json& v) { return core::read_json<T>(v); });
    }
    // Missing or null: not given.
    template <typename T>
    core::Parsed<std::optional<T>> get_optional(std::string_view key) const {
        return get_optional_with(key, [](const Json& v) { return core::read_json<T>(v); });
    }
    // A required argument read by a record reader `read(const Json&) -> Parsed<T>`.
    template <typename F>
    auto get_with(std::string_view key, F&& read) const -> std::invoke_result_t<F, const Json&> {
        auto value = TRY(lookup(key, true));
        auto parsed = read(*value);
        if (!parsed) return std::unexpected(framed(key, parsed.error()));
        return parsed;
    }
    template <typename F>
    auto get_optional_with(std::string_view key, F&& read) const
        -> core::Parsed<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>> {
        auto value = TRY(lookup(key, false));
        if (!value || value->is_null()) return std::nullopt;
        auto parsed = read(*value);
        if (!parsed) return std::unexpected(framed(key, parsed.error()));
        return std::move(*parsed);
    }

    std::string_view command() const { return command_; }

private:
    core::Parsed<const Json*> lookup(std::string_view key, bool required) const;
    std::string framed(std::string_view key, std::string_view inner) const;

    std::string_view command_;
    const Json* object_;
};

using Body = std::function<Reply(const Args&, CommandContext&)>;

struct CommandSpec {
    std::string_view name;
    Mode mode;
};

// The full command set in the order names are compared.
inline constexpr std::size_t kCommandCount = 106;
const std::array<CommandSpec, kCommandCount>& command_table();

class Registry {
public:
    // Attaches the body of a command of the table; a name outside the table is a programming error.
    void add(std::string_view name, Body body);
    // The table position of a command that has a body, or none.
    std::optional<std::size_t> find(std::string_view name) const;
    const Body& body(std::size_t index) const { return bodies_[index]; }
    std::vector<std::string_view> registered_names() const;

private:
    std::array<Body, kCommandCount> bodies_;
};

// Every area's commands; each area registers its own from its own file.
const Registry& default_registry();

std::string command_not_found(std::string_view name);

// The asynchronous commands (WebDAV, AI) wait on the network, an AI answer for many minutes.
// Their pool starts with a few threads and grows while all are busy, so answers still streaming
// (or stalled, until their limits give them up) never hold back a later command.
inline constexpr std::size_t kMostAsyncThreads = 32;

class Dispatcher {
public:
    Dispatcher(const Registry& registry, CommandContext context, std::size_t async_threads = 4);
    ~Dispatcher();

    // Runs a synchronous command on the calling thread, or starts an asynchronous one on the
    // worker pool (and a sync run that has to wait for its turn on its line). False when no
    // command has the name: the caller answers command_not_found.
    bool invoke(std::string_view name, const Json* args, ReplyFn reply);

    // What the transports use: synchronous commands queue on the one command thread, in
    // arrival order; an unknown name is answered at once.
    void submit(std::string name, Json args, ReplyFn reply);

    // Quitting: from now on synchronous commands are refused with kQuittingText, and sync runs
    // that have not had their turn yet are refused by the closed turn (one waiting would hold up
    // the quit for as long as the run inside lasts); every other command already sent runs to its
    // end. Waits for them at most `limit` and answers whether they all ended; called again, it
    // goes on waiting. A save the page has sent is never dropped by a quit.
    bool finish_queued(std::chrono::milliseconds limit);

    // The synchronous commands sent through submit that have not ended yet, in the order they
    // were sent: what a quit still waits for.
    std::vector<UnfinishedCommand> unfinished() const;

    CommandContext& context() { return context_; }

private:
    using Ticket = std::uint64_t;  // a command sent through submit; 0: one that invoke runs

    void run(std::size_t index, std::string_view name, const Json* args, const ReplyFn& reply);
    void run_in_turn(std::size_t index, std::string_view name, const Json* args, ReplyFn reply, Ticket ticket = 0);
    Ticket note_sent(std::size_t index);
    void note_begun(Ticket ticket);
    void note_ended(Ticket ticket);

    const Registry& registry_;
    CommandContext context_;
    std::atomic<bool> quitting_{false};

    struct Unfinished {
        std::size_t index;
        bool running = false;
    };
    mutable std::mutex unfinished_mutex_;
    std::map<Ticket, Unfinished> unfinished_;  // tickets grow, so the map keeps the send order
    Ticket last_ticket_ = 0;

    // The threads come after everything their jobs touch, so they end before any of it: a job
    // still notes its command's end after the reply that let the owner go.
    core::WorkerPool async_pool_;
    // Sync runs waiting for their turn, one after the other in the order they came.
    core::SerialQueue turn_line_;
    // Declared last, so it ends first: its commands post to the two above.
    core::SerialQueue command_thread_;
};

// The answer to a synchronous command sent while the program quits.
inline constexpr std::string_view kQuittingText = "程序正在退出，命令未执行";

// The reply envelope of the command channel: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string envelope(const Reply& reply);
// The same, written around the value's own text in its own buffer. Whoever has sent the envelope
// on gives a large one back with core::keep_reply_buffer.
std::string envelope(Reply&& reply);

// --- turning results into replies ---------------------------------------------------------

// Any value the JSON writer takes (flags, numbers, text, optionals, vectors, trees, records) as a
// reply, written straight to text.
template <typename T>
ReplyValue to_value(const T& value) {
    return ReplyValue::from_text(core::to_json_text(value));
}

// A body's Result: the value as JSON (nothing as null), or the error's display text.
template <typename T>
Reply to_reply(Result<T> result) {
    if (!result) return std::unexpected(result.error().display());
    if constexpr (std::is_void_v<T>) return ReplyValue();
    else return to_value(*result);
}

// The shared state, or the text the channel gives when it was never set up.
core::Parsed<AppState*> require_state(const CommandContext& context, std::string_view command);

}  // namespace cairnote::commands

// A reply read into a tree is the tree of its text (not a range of its elements).
template <>
struct nlohmann::adl_serializer<cairnote::commands::ReplyValue> {
    template <typename Tree>
    static void to_json(Tree& tree, const cairnote::commands::ReplyValue& value) {
        tree = Tree::parse(value.text());
    }
};
