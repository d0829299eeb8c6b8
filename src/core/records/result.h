#pragma once

#include <QString>

#include <optional>
#include <utility>

// The outcome of work that can fail: a value, or a message that says what went wrong.
template<class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    static Result failure(QString message)
    {
        Result r;
        r.error_ = std::move(message);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    const QString &error() const { return error_; }
    T &value() { return *value_; }
    const T &value() const { return *value_; }

private:
    Result() = default;
    std::optional<T> value_;
    QString error_;
};
