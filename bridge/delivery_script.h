#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lv::bridge {

inline constexpr size_t kMaxJsonLiteral = 10240;

// "window.__SHELL_INTERNALS__.runCallback(<id>, <value>)": `value` is a
// JavaScript expression placed as it is.
std::string run_callback_script(uint32_t callback_id, std::string_view value);

// Delivery of a JSON value to a callback: JSON text longer than 10240 bytes
// that begins with "{" or "[" travels as JSON.parse('...') with backslashes
// and single quotes escaped (parsing is faster than evaluating a literal that
// large), unless escaping would reach 2^30 - 2 bytes.
std::string deliver_json_script(uint32_t callback_id, std::string_view json);

// "JSON.parse('<text>')" with "\" and "'" escaped; how values are placed in
// injected scripts so that any string is safe.
std::string json_parse_literal(std::string_view json);

// Bytes as a JSON array of numbers: [1,2,3].
std::string byte_array(std::string_view bytes);

// The page fetches a stored channel message and hands it to the channel's
// callback with its index.
std::string fetch_channel_data_script(uint32_t data_id, uint32_t callback_id, uint64_t index);

}  // namespace lv::bridge
