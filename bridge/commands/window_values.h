#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "bridge/args.h"
#include "config/window_options.h"
#include "platform/types.h"
#include "platform/window.h"

namespace lv::bridge {

// Values of the window and webview commands, read from their JSON forms. Each
// reader's error is the detail of an argument error.

enum class PixelUnit { Logical, Physical };

// {"Logical": {"width", "height"}} or {"Physical": {...}} (unsigned integers).
struct SizeValue {
    PixelUnit unit = PixelUnit::Logical;
    double width = 0;
    double height = 0;
    // In logical pixels of a window whose scale factor is `scale`.
    platform::LogicalSize to_logical(double scale) const;
};

// {"Logical": {"x", "y"}} or {"Physical": {...}} (signed integers).
struct PositionValue {
    PixelUnit unit = PixelUnit::Logical;
    double x = 0;
    double y = 0;
    platform::LogicalPosition to_logical(double scale) const;
};

// One length of a size constraint: {"Logical": n} or {"Physical": n}.
struct PixelLength {
    PixelUnit unit = PixelUnit::Logical;
    double value = 0;
    double to_logical(double scale) const;
};

struct SizeConstraints {
    std::optional<PixelLength> min_width;
    std::optional<PixelLength> min_height;
    std::optional<PixelLength> max_width;
    std::optional<PixelLength> max_height;
};

// The values of `set_progress_bar`; read for their shape only.
struct ProgressState {
    std::optional<std::string> status;
    std::optional<uint64_t> progress;
};

// A cursor name of the commands, as the CSS cursor name the toolkit knows;
// unknown names give "default".
struct CursorName {
    std::string css;
};

template <>
struct ArgReader<SizeValue> {
    static Result<SizeValue> read(const Json& v);
};
template <>
struct ArgReader<PositionValue> {
    static Result<PositionValue> read(const Json& v);
};
template <>
struct ArgReader<PixelLength> {
    static Result<PixelLength> read(const Json& v);
};
template <>
struct ArgReader<SizeConstraints> {
    static Result<SizeConstraints> read(const Json& v);
};
template <>
struct ArgReader<platform::Color> {
    static Result<platform::Color> read(const Json& v);
};
template <>
struct ArgReader<platform::Theme> {
    static Result<platform::Theme> read(const Json& v);
};
template <>
struct ArgReader<platform::ResizeEdge> {
    static Result<platform::ResizeEdge> read(const Json& v);
};
template <>
struct ArgReader<platform::Attention> {
    static Result<platform::Attention> read(const Json& v);
};
template <>
struct ArgReader<ProgressState> {
    static Result<ProgressState> read(const Json& v);
};
template <>
struct ArgReader<config::WindowEffects> {
    static Result<config::WindowEffects> read(const Json& v);
};
template <>
struct ArgReader<CursorName> {
    static Result<CursorName> read(const Json& v);
};
// A window configuration record, with the configuration's field names;
// absent fields take the record's defaults, unknown fields are ignored.
template <>
struct ArgReader<config::WindowOptions> {
    static Result<config::WindowOptions> read(const Json& v);
};

// "light" or "dark".
const char* theme_name(platform::Theme theme);
// A monitor as the commands return it.
Json monitor_json(const platform::Monitor& monitor);
Json size_json(platform::PhysicalSize size);
Json position_json(platform::PhysicalPosition position);

}  // namespace lv::bridge
