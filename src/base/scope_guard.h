// Clean-up that a scope cannot skip, and the firing of optional event
// handlers. Clean-ups run in a destructor, so they must not throw.
#pragma once

#include <exception>
#include <utility>

// Runs `f` however the scope is left: at its end or by an exception.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

// Runs `f` only when the scope is left by an exception.
template <class F>
class ScopeFailure {
public:
    explicit ScopeFailure(F f) : f_(std::move(f)) {}
    ~ScopeFailure()
    {
        if (std::uncaught_exceptions() > exceptions_) f_();
    }
    ScopeFailure(const ScopeFailure&) = delete;
    ScopeFailure& operator=(const ScopeFailure&) = delete;

private:
    F f_;
    int exceptions_ = std::uncaught_exceptions();
};

// Calls the handler when one is assigned.
template <class Event, class... Args>
void FireEvent(const Event& event, Args&&... args)
{
    if (event) event(std::forward<Args>(args)...);
}
