/*
 * Turns JSON arguments into C++ values, with the reader chosen at compile time by the requested
 * type. Args::required and Args::optional find the key, hand its value to ArgType<T>::read and
 * wrap an error with the key and command, so a reader describes only the value it was given. Args
 * holds the JSON object by reference, so the object must outlive it.
 */
#pragma once

// Reading a command's arguments: one JSON object, each argument a top-level camelCase key. A
// missing required key, a wrong type or a number that does not fit rejects the call with
//   invalid args `<key>` for command `<command>`: <reason>
// before the body runs. Optional arguments read missing and null alike as absent.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

using vantrel::Json;

namespace detail {

inline std::string typeMismatch(const Json& value, std::string_view expected)
{
    return jsonTypeMismatch(value, expected);
}
inline std::string valueMismatch(const Json& value, std::string_view expected)
{
    return jsonValueMismatch(value, expected);
}

// Declared without a body, so asking Args for a type that has no specialisation fails to compile.
template <typename T>
struct ArgType;

template <>
struct ArgType<std::string>
{
    static Result<std::string> read(const Json& v)
    {
        if (!v.is_string())
            return fail(typeMismatch(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgType<bool>
{
    static Result<bool> read(const Json& v)
    {
        if (!v.is_boolean())
            return fail(typeMismatch(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgType<double>
{
    // Integers are numbers too, so 3 reads as 3.0, while the string "3" is refused.
    static Result<double> read(const Json& v)
    {
        if (!v.is_number())
            return fail(typeMismatch(v, "f64"));
        return v.get<double>();
    }
};

template <typename U, const char* Name>
struct UnsignedArg
{
    static Result<U> read(const Json& v)
    {
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            // Compared at 64 bits before narrowing: for u16, 65535 passes and 65536 is refused
            // instead of wrapping to 0.
            if (n > std::numeric_limits<U>::max())
                return fail(valueMismatch(v, Name));
            return static_cast<U>(n);
        }
        if (v.is_number_integer())
            return fail(valueMismatch(v, Name)); // negative
        // Floating-point values end here, even 3.0, along with strings, null and the other kinds.
        return fail(typeMismatch(v, Name));
    }
};

// Named arrays, because a string literal cannot be a template argument.
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
template <>
struct ArgType<std::uint16_t> : UnsignedArg<std::uint16_t, kU16>
{
};
template <>
struct ArgType<std::uint32_t> : UnsignedArg<std::uint32_t, kU32>
{
};

template <>
struct ArgType<std::vector<std::string>>
{
    static Result<std::vector<std::string>> read(const Json& v)
    {
        if (!v.is_array())
            return fail(typeMismatch(v, "a sequence"));
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const Json& item : v) {
            // The first item that is not a string fails the whole list, and nothing of it is
            // returned.
            auto s = ArgType<std::string>::read(item);
            if (!s)
                return fail(s.error());
            out.push_back(std::move(*s));
        }
        return out;
    }
};

// Any JSON value, passed through unchanged.
template <>
struct ArgType<Json>
{
    // Null is a value here: required<Json> returns it, whereas optional<Json> has already turned
    // it into absent.
    static Result<Json> read(const Json& v) { return v; }
};

} // namespace detail

// A JSON object argument (nested keys belong to its owner).
struct JsonObject
{
    Json value;
};

namespace detail {
template <>
struct ArgType<JsonObject>
{
    static Result<JsonObject> read(const Json& v)
    {
        if (!v.is_object())
            return fail(typeMismatch(v, "a map"));
        return JsonObject{v};
    }
};
} // namespace detail

class Args
{
public:
    Args(const Json& object, std::string command) : m_object(object), m_command(std::move(command))
    {
    }

    const std::string& command() const { return m_command; }

    template <typename T>
    Result<T> required(std::string_view key) const
    {
        const Json* value = find(key);
        if (!value)
            return fail(wrap(key, "command " + m_command + " missing required key " +
                                      std::string(key)));
        // A null value is present, so for a string it ends as a type mismatch, not as a missing
        // key.
        auto read = detail::ArgType<T>::read(*value);
        if (!read)
            return fail(wrap(key, read.error()));
        return std::move(*read);
    }

    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::optional<T>();
        auto read = detail::ArgType<T>::read(*value);
        if (!read)
            return fail(wrap(key, read.error()));
        return std::optional<T>(std::move(*read));
    }

private:
    // The pointer leads into m_object, so it is good only as long as that object stays unchanged.
    const Json* find(std::string_view key) const;
    std::string wrap(std::string_view key, const std::string& inner) const;

    const Json& m_object;
    std::string m_command;
};

} // namespace vantrel::app
