#pragma once
// The one entry from the interface to the system's logic: a command name and a JSON argument
// object go in; a JSON value or an error text comes out, exactly once per call.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"

namespace cairnote::commands {

using core::Json;
using Value = nlohmann::ordered_json;        // replies: keys in the record's field order
using Reply = std::expected<Value, std::string>;  // the value, or the error text the interface sees
using ReplyFn = std::function<void(Reply)>;

enum class Mode { Sync, Async };

// Where the backend's events go: the desktop window, the test server's event stream, a recorder.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const Value& payload) = 0;
};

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

class Dispatcher {
public:
    Dispatcher(const Registry& registry, CommandContext context, std::size_t async_threads = 4);
    ~Dispatcher();

    // Runs a synchronous command on the calling thread, or starts an asynchronous one on the
    // worker pool. False when no command has the name: the caller answers command_not_found.
    bool invoke(std::string_view name, const Json* args, ReplyFn reply);

    // What the transports use: synchronous commands queue on the one command thread, in
    // arrival order; an unknown name is answered at once.
    void submit(std::string name, Json args, ReplyFn reply);

    // Quitting: from now on synchronous commands are refused with kQuittingText, and the ones
    // already queued run to their end; waits for them at most `limit` and answers whether they
    // all ended. A save the page has sent is never dropped by a quit.
    bool finish_queued(std::chrono::milliseconds limit);

    CommandContext& context() { return context_; }

private:
    void run(std::size_t index, std::string_view name, const Json* args, const ReplyFn& reply);

    const Registry& registry_;
    CommandContext context_;
    core::WorkerPool async_pool_;
    core::SerialQueue command_thread_;
    std::atomic<bool> quitting_{false};
};

// The answer to a synchronous command sent while the program quits.
inline constexpr std::string_view kQuittingText = "程序正在退出，命令未执行";

// The reply envelope of the command channel: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string envelope(const Reply& reply);

// --- turning results into replies ---------------------------------------------------------

inline Value to_value(const Value& value) { return value; }
inline Value to_value(std::nullptr_t) { return nullptr; }
inline Value to_value(bool value) { return value; }
inline Value to_value(std::int64_t value) { return value; }
inline Value to_value(std::int32_t value) { return value; }
inline Value to_value(std::uint64_t value) { return value; }
inline Value to_value(const std::string& value) { return value; }
template <typename T>
Value to_value(const std::optional<T>& value);
template <typename T>
Value to_value(const std::vector<T>& values);
// Records provide `to_json` in their own namespace, found by argument-dependent lookup.
template <typename T>
    requires requires(const T& record) { to_json(record); }
Value to_value(const T& record) {
    return to_json(record);
}
template <typename T>
Value to_value(const std::optional<T>& value) {
    return value ? to_value(*value) : Value(nullptr);
}
template <typename T>
Value to_value(const std::vector<T>& values) {
    Value array = Value::array();
    for (const auto& value : values) array.push_back(to_value(value));
    return array;
}

// A body's Result: the value as JSON (nothing as null), or the error's display text.
template <typename T>
Reply to_reply(Result<T> result) {
    if (!result) return std::unexpected(result.error().display());
    if constexpr (std::is_void_v<T>) return Value(nullptr);
    else return to_value(*result);
}

// The shared state, or the text the channel gives when it was never set up.
core::Parsed<AppState*> require_state(const CommandContext& context, std::string_view command);

}  // namespace cairnote::commands
