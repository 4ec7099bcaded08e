/*
 * Carries either a success value or a failure message in one return type. fail() wraps a text in
 * Error, and the implicit constructors let a function return a T or an Error directly. Callers
 * test ok() first, since the accessors only assert the state they need. Result<void> has no value
 * to hold, so it keeps a flag beside the message.
 */
#pragma once

// A value or an error text. Fallible functions return this instead of throwing across module
// borders; the error carries its context (the path, the system's message).

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vantrel {

// A type of its own, so that Result<std::string> can tell a failure text from a successful string.
struct Error
{
    std::string message;
};

inline Error fail(std::string message)
{
    return Error{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value()
    {
        assert(ok());
        return std::get<0>(m_data);
    }
    const T& value() const
    {
        assert(ok());
        return std::get<0>(m_data);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const
    {
        assert(!ok());
        return std::get<1>(m_data).message;
    }

private:
    // Index 0 is the value, index 1 the error; ok() and the accessors rely on that order.
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const std::string& error() const
    {
        assert(!m_ok);
        return m_error;
    }

private:
    std::string m_error;
    bool m_ok = true;
};

} // namespace vantrel
