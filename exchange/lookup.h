#pragma once

#include <optional>
#include <utility>

// What a read of the store found: a value, nothing, or no answer because the database
// failed. A failure is not "nothing there": it is answered as the service being
// unavailable, for the proxy to ask another server and the client to try again.
template<class T>
class Lookup {
public:
    Lookup(T value) : value_(std::move(value)) {}
    Lookup(std::nullopt_t) {}
    static Lookup failure()
    {
        Lookup lookup(std::nullopt);
        lookup.failed_ = true;
        return lookup;
    }

    bool failed() const { return failed_; }
    bool found() const { return value_.has_value(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    bool failed_ = false;
};
