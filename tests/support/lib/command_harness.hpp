#pragma once
// A migrated library in a folder, reached through the real dispatcher with a recording event
// sink: what most command suites start from.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/areas.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote::testing {

// The Markdown import and export commands alone, registered once.
const commands::Registry& markdown_registry();

// The text of a reply: the compact JSON value, or "ERR " and the error text.
std::string text_of(const commands::Reply& reply);

class RecordingEventSink final : public commands::EventSink {
public:
    void emit(std::string_view name, const commands::Value& payload) override;
    std::vector<std::pair<std::string, commands::Value>> events() const;
    std::vector<std::string> names() const;
    void clear();
    // Waits until `count` events named `name` have been emitted; false on time-out.
    bool wait_for(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable emitted_;
    std::vector<std::pair<std::string, commands::Value>> events_;
};

class CommandHarness {
public:
    explicit CommandHarness(std::filesystem::path data_dir);

    // Runs a command as the interface would; synchronous commands answer before this returns.
    commands::Reply call(std::string_view name, const core::Json& args = core::Json::object());
    std::string run(std::string_view name, const core::Json& args = core::Json::object());
    // The value of a call that must succeed.
    core::Json value(std::string_view name, const core::Json& args = core::Json::object());

    std::filesystem::path data_dir;
    std::shared_ptr<AppState> state;
    RecordingEventSink events;
    commands::Dispatcher dispatcher;
};

}  // namespace cairnote::testing
