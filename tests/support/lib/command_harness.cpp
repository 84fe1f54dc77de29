/*
 * Gives command suites a dispatcher-backed harness over a test library, a recording event sink,
 * and helpers that turn replies into text or JSON. The sink keeps every emitted event in order
 * under one mutex and wakes waiters through a condition variable on each emit.
 * `CommandHarness::call` turns the dispatcher's callback answer into a blocking return by waiting
 * on a promise that the callback fulfils. `run` and `value` are both built on `call`.
 */
#include "support/lib/command_harness.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace cairnote::testing {

const commands::Registry& markdown_registry() {
    // The lambda runs once on first use. Later calls return the same registry, and the static
    // local's initialisation is guarded against concurrent first calls.
    static const commands::Registry registry = [] {
        commands::Registry r;
        commands::register_markdown_commands(r);
        return r;
    }();
    return registry;
}

std::string text_of(const commands::Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

// The event is stored under the lock, and waiters are woken after the lock is released. Anyone
// woken by `wait_for` can then take the lock at once.
void RecordingEventSink::emit(std::string_view name, const commands::Value& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload);
    }
    emitted_.notify_all();
}

// Counts every stored event with this name, including those emitted before the call. After two
// earlier events, waiting for a count of 2 returns true at once; `clear` resets the count.
bool RecordingEventSink::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return emitted_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::ranges::count_if(events_, [&](const auto& e) { return e.first == name; })) >=
               count;
    });
}

std::vector<std::pair<std::string, commands::Value>> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingEventSink::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.first);
    return out;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

CommandHarness::CommandHarness(std::filesystem::path data_dir_)
    : data_dir(std::move(data_dir_)),
      state(make_test_state(data_dir)),
      dispatcher(commands::default_registry(), commands::CommandContext{state, &events, data_dir}) {}

commands::Reply CommandHarness::call(std::string_view name, const core::Json& args) {
    // Asynchronous commands answer from a worker: wait for that one answer.
    auto answer = std::make_shared<std::promise<commands::Reply>>();
    auto future = answer->get_future();
    if (!dispatcher.invoke(name, &args, [answer](commands::Reply r) { answer->set_value(std::move(r)); }))
        return std::unexpected(commands::command_not_found(name));
    return future.get();
}

std::string CommandHarness::run(std::string_view name, const core::Json& args) { return text_of(call(name, args)); }

core::Json CommandHarness::value(std::string_view name, const core::Json& args) {
    auto reply = call(name, args);
    if (!reply) throw std::runtime_error(std::string(name) + ": " + reply.error());
    // Dumping and parsing again turns the reply's `commands::Value` into a `core::Json`.
    return core::Json::parse(reply->dump());
}

}  // namespace cairnote::testing
