#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lv::bridge {

// Describes a JSON value the way argument errors show it: `string "abc"`,
// `integer 5`, `null`, `map`, `sequence`.
std::string describe_json(const Json& value);

// Reads a command argument of type T from JSON. The error is the detail of
// the "invalid args" rejection. Specialise it for argument types of your own.
template <class T, class = void>
struct ArgReader;

template <>
struct ArgReader<Json> {
    static Result<Json> read(const Json& v) { return v; }
};

template <>
struct ArgReader<bool> {
    static Result<bool> read(const Json& v) {
        if (v.is_boolean())
            return v.get<bool>();
        return fail("invalid type: " + describe_json(v) + ", expected a boolean");
    }
};

template <>
struct ArgReader<std::string> {
    static Result<std::string> read(const Json& v) {
        if (v.is_string())
            return v.get<std::string>();
        return fail("invalid type: " + describe_json(v) + ", expected a string");
    }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Result<T> read(const Json& v) {
        const std::string expected =
            std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
        if (v.is_number_unsigned()) {
            const auto n = v.get<uint64_t>();
            if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(n);
            return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
        }
        if (v.is_number_integer()) {
            const auto n = v.get<int64_t>();
            if constexpr (std::is_signed_v<T>) {
                if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) {
                    return static_cast<T>(n);
                }
            }
            return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
        }
        return fail("invalid type: " + describe_json(v) + ", expected " + expected);
    }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static Result<T> read(const Json& v) {
        if (v.is_number())
            return v.get<T>();
        return fail("invalid type: " + describe_json(v) + ", expected f64");
    }
};

template <class T>
struct ArgReader<std::optional<T>> {
    static Result<std::optional<T>> read(const Json& v) {
        if (v.is_null())
            return std::optional<T>();
        LV_TRY_ASSIGN(auto inner, ArgReader<T>::read(v));
        return std::optional<T>(std::move(inner));
    }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& v) {
        if (!v.is_array())
            return fail("invalid type: " + describe_json(v) + ", expected a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            LV_TRY_ASSIGN(auto one, ArgReader<T>::read(item));
            out.push_back(std::move(one));
        }
        return out;
    }
};

// One member of a JSON record, read as T: nothing when it is absent or null.
// An error reads "field `<key>`: <detail>".
template <class T>
Result<std::optional<T>> read_field(const Json& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::optional<T>();
    auto value = ArgReader<T>::read(*it);
    if (!value)
        return fail("field `" + std::string(key) + "`: " + value.error().message);
    return std::optional<T>(std::move(*value));
}

}  // namespace lv::bridge
