#pragma once
// A value behind a mutex whose lock is marked as failed ("poisoned") when a holder leaves by an
// escaping exception. Ordinary errors never poison it: they travel as values and release the
// lock normally. Once poisoned, every later lock answers the poison text until restart.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/result.hpp"

namespace cairnote::core {

template <typename T>
class Guarded;

template <typename T>
class GuardedRef {
public:
    GuardedRef(GuardedRef&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    GuardedRef(const GuardedRef&) = delete;
    GuardedRef& operator=(GuardedRef&&) = delete;
    ~GuardedRef() {
        // Runs while the mutex is still held (members are released after this body).
        if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

private:
    friend class Guarded<T>;
    GuardedRef(Guarded<T>& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded<T>* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

template <typename T>
class Guarded {
public:
    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Result<GuardedRef<T>> lock() {
        std::unique_lock lock(mutex_);
        if (poisoned_.load()) return fail(AppError::custom(std::string(kPoisonedLockText)));
        return GuardedRef<T>(*this, std::move(lock));
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    friend class GuardedRef<T>;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace cairnote::core
