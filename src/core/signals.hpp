#pragma once
// Small synchronisation objects shared by the background loops and the streaming commands.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace cairnote::core {

// One waiter, any number of signallers. A signal given while nobody waits is kept as a permit,
// so the next wait returns at once.
class Notify {
public:
    void notify_one() {
        {
            std::lock_guard lock(mutex_);
            permit_ = true;
        }
        condition_.notify_one();
    }
    // Waits until signalled or the time is up; true when signalled.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        bool signalled = condition_.wait_for(lock, timeout, [&] { return permit_; });
        permit_ = false;
        return signalled;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [&] { return permit_; });
        permit_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool permit_ = false;
};

// Lets one run through at a time: the others wait their turn, each at most `patience`, and are
// refused when it passes. Closing refuses every later run and every one still waiting, and can
// wait (bounded) for the one inside, so a program that quits does not cut a run off in the middle.
// A run that holds the turn may ask for it again on its own thread and goes on inside (a caller
// that took the turn first, so as not to wait, then runs code that takes it itself).
class RunGate {
public:
    enum class Refusal { Busy, Closed };

    explicit RunGate(std::chrono::milliseconds patience) : patience_(patience) {}

    // Held while the run is inside; leaving the scope lets the next one in. Stays on the thread
    // that entered.
    class Pass {
    public:
        Pass() = default;  // a run already inside, entering again
        explicit Pass(RunGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate_) gate_->leave();
        }

    private:
        RunGate* gate_ = nullptr;
    };

    std::expected<Pass, Refusal> enter() {
        std::unique_lock lock(mutex_);
        if (inside_ && owner_ == std::this_thread::get_id()) return Pass();
        bool free = condition_.wait_for(lock, patience_, [&] { return closed_ || !inside_; });
        if (closed_) return std::unexpected(Refusal::Closed);
        if (!free) return std::unexpected(Refusal::Busy);
        return admit();
    }

    // Enters only when that needs no waiting.
    std::expected<Pass, Refusal> try_enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return std::unexpected(Refusal::Closed);
        if (inside_) return std::unexpected(Refusal::Busy);
        return admit();
    }

    void set_patience(std::chrono::milliseconds patience) {
        std::lock_guard lock(mutex_);
        patience_ = patience;
    }

    // From now on every run is refused, also the ones waiting now; the one inside goes on.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        condition_.notify_all();
    }

    // Closes, then waits until the run inside has left, at most `limit`. True when nothing is
    // inside any more.
    bool close(std::chrono::milliseconds limit) {
        close();
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, limit, [&] { return !inside_; });
    }

private:
    Pass admit() {
        inside_ = true;
        owner_ = std::this_thread::get_id();
        return Pass(*this);
    }

    void leave() {
        {
            std::lock_guard lock(mutex_);
            inside_ = false;
            owner_ = {};
        }
        condition_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::chrono::milliseconds patience_;
    bool inside_ = false;
    std::thread::id owner_;
    bool closed_ = false;
};

// How many of some work run at this moment, each counted while its Hold lives.
class UseCount {
public:
    class Hold {
    public:
        explicit Hold(UseCount& count) : count_(&count) { count_->n_.fetch_add(1); }
        Hold(Hold&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (count_) count_->n_.fetch_sub(1);
        }

    private:
        UseCount* count_;
    };

    Hold hold() { return Hold(*this); }
    int count() const { return n_.load(); }

private:
    std::atomic<int> n_{0};
};

// The sending and receiving side of a cancellation: set once, read by the work it stops.
class CancelToken {
public:
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        condition_.notify_all();
    }
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Sleeps up to `timeout`; true when cancelled meanwhile.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, timeout, [&] { return cancelled_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable condition_;
    bool cancelled_ = false;
};

// A stop flag for one running stream, in two halves. The sending half sits in a registry where a
// command can set it; the receiving half is read by the stream at every wait. When the sending
// half is dropped (replaced in the registry, or removed) the flag can no longer become true, so a
// stream whose entry was taken over runs to its end. Setting the flag wakes every waiter that
// subscribed a wake-up, so a blocked transfer notices at once.
class CancelChannel {
public:
    class Receiver;
    class Sender {
    public:
        explicit Sender(std::shared_ptr<CancelChannel> channel) : channel_(std::move(channel)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { channel_->close(); }
        void set(bool value) { channel_->set(value); }

    private:
        std::shared_ptr<CancelChannel> channel_;
    };

    // Keeps a wake-up subscribed while it lives.
    class Subscription {
    public:
        Subscription(std::shared_ptr<CancelChannel> channel, std::uint64_t id)
            : channel_(std::move(channel)), id_(id) {}
        Subscription(Subscription&& other) noexcept : channel_(std::move(other.channel_)), id_(other.id_) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() {
            if (channel_) channel_->unsubscribe(id_);
        }

    private:
        std::shared_ptr<CancelChannel> channel_;
        std::uint64_t id_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<CancelChannel> channel) : channel_(std::move(channel)) {}
        // True while the flag is set and its sending half still exists.
        bool cancelled() const { return channel_->cancelled(); }
        // `wake` runs (on the setting thread) whenever the flag changes.
        Subscription subscribe(std::function<void()> wake) const {
            return Subscription(channel_, channel_->subscribe(std::move(wake)));
        }

    private:
        std::shared_ptr<CancelChannel> channel_;
    };

    // A new channel whose flag is false.
    static std::pair<std::shared_ptr<Sender>, Receiver> open() {
        auto channel = std::make_shared<CancelChannel>();
        return {std::make_shared<Sender>(channel), Receiver(channel)};
    }

    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return value_ && open_;
    }

private:
    void set(bool value) {
        std::lock_guard lock(mutex_);
        value_ = value;
        for (auto& [id, wake] : wakers_) wake();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    std::uint64_t subscribe(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wakers_.emplace(++next_id_, std::move(wake));
        return next_id_;
    }
    void unsubscribe(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        wakers_.erase(id);
    }

    mutable std::mutex mutex_;
    bool value_ = false;
    bool open_ = true;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace cairnote::core
