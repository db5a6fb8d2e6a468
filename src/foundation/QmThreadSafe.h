#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

// A value shared between threads, guarded by its own (non-recursive) mutex.
// Every operation may be called from any thread. The functions given to read()/withLock() run with
// the lock held: keep them short, never block or wait for another thread in them, and never touch
// the same holder again from inside (that deadlocks).
template <typename T> class QmThreadSafe
{
public:
    QmThreadSafe() = default;
    explicit QmThreadSafe(T initial)
        : m_value(std::move(initial))
    {
    }
    QmThreadSafe(const QmThreadSafe &) = delete;
    QmThreadSafe &operator=(const QmThreadSafe &) = delete;

    // A copy taken under the lock.
    T value() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_value;
    }
    // Replaces the value under the lock.
    void setValue(T value)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_value = std::move(value);
    }
    // Runs fn(T &) under the lock and answers its result: an atomic read-modify-write
    // (e.g. take the next number and increment it).
    template <typename F> decltype(auto) withLock(F &&fn)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return std::forward<F>(fn)(m_value);
    }
    // Runs fn(const T &) under the lock, for reading parts of a large value without copying it.
    template <typename F> decltype(auto) read(F &&fn) const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return std::forward<F>(fn)(std::as_const(m_value));
    }
    // Shorter names of the same operations.
    void write(T value) { setValue(std::move(value)); }
    template <typename F> decltype(auto) mutate(F &&fn) { return withLock(std::forward<F>(fn)); }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};
