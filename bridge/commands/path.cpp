/*
 * Builds the "path" extension, which lets a page find base directories and work on path strings.
 * Handlers read their arguments and leave the path rules to the functions of `paths`; on_path and
 * text carry the steps that several of them share. Two commands also need surroundings:
 * "resolve_directory" uses the system's directories and the app's identity, and "resolve" the
 * working directory.
 */
#include <filesystem>

#include "bridge/commands/core.h"
#include "bridge/paths.h"
#include "bridge/runtime.h"
#include "bridge/scripts.h"

namespace lv::bridge {

template <>
struct ArgReader<paths::BaseDirectory> {
    static Result<paths::BaseDirectory> read(const Json& v) {
        auto n = ArgReader<uint8_t>::read(v);
        // The range is checked before the cast, so 0 and 24 never become an enum value.
        if (n && *n >= 1 && *n <= 23)
            return static_cast<paths::BaseDirectory>(*n);
        // An integer too large for uint8_t, such as 300, fails the read above but is still
        // reported as a bad value, not as a wrong type.
        if (v.is_number_integer() || v.is_number_unsigned()) {
            return fail("invalid value: integer `" + v.dump() +
                        "`, expected a base directory from 1 to 23");
        }
        return fail("invalid type: " + describe_json(v) +
                    ", expected a base directory from 1 to 23");
    }
};

namespace {

// Lets a handler return a `paths` result directly: the error passes on unchanged and the string
// becomes the JSON answer.
Result<Body> text(Result<std::string> value) {
    if (!value)
        return std::unexpected(value.error());
    return Json(std::move(*value));
}

// A command of one `path` argument.
CommandHandler on_path(std::function<Result<Body>(const std::string&)> fn) {
    return [fn = std::move(fn)](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto path, call.arg<std::string>("path"));
        return fn(path);
    };
}

std::string current_directory() {
    // The error-code overload doesn't throw, so a working directory that can't be read, for
    // example a deleted one, gives "/" instead.
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? "/" : cwd.string();
}

}  // namespace

std::unique_ptr<Extension> path_extension() {
    CommandTable commands;
    commands.add("resolve_directory", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto directory, call.arg<paths::BaseDirectory>("directory"));
        LV_TRY_ASSIGN(auto path, call.optional_arg<std::string>("path"));
        const auto& context = call.shell.context();
        const paths::DirectoryContext where{
            .system = platform::standard_directories(),
            .identifier = context.config.identity.identifier,
            .resource_dir = paths::resource_directory(call.shell.lifecycle().executable_path(),
                                                      context.package.package_name),
        };
        LV_TRY_ASSIGN(auto base, paths::base_directory(directory, where));
        // Without a `path` the answer is the base directory itself.
        if (!path)
            return Json(base);
        // The resource directory has a join of its own; other bases use join_two.
        if (directory == paths::BaseDirectory::Resource)
            return Json(paths::join_inside(base, *path));
        return Json(paths::join_two(base, *path));
    });
    commands.add("resolve", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto list, call.arg<std::vector<std::string>>("paths"));
        // The working directory is read on each call, so a change of it shows in the next answer.
        return Json(paths::resolve(list, current_directory()));
    });
    commands.add("normalize", Execution::Main, on_path([](const std::string& p) -> Result<Body> {
                     return Json(paths::normalize(p));
                 }));
    commands.add("join", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto list, call.arg<std::vector<std::string>>("paths"));
        return Json(paths::join(list));
    });
    commands.add("dirname", Execution::Main,
                 on_path([](const std::string& p) { return text(paths::dirname(p)); }));
    commands.add("extname", Execution::Main,
                 on_path([](const std::string& p) { return text(paths::extname(p)); }));
    commands.add("basename", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto path, call.arg<std::string>("path"));
        LV_TRY_ASSIGN(auto ext, call.optional_arg<std::string>("ext"));
        return text(paths::basename(path, ext));
    });
    commands.add("is_absolute", Execution::Main, on_path([](const std::string& p) -> Result<Body> {
                     return Json(paths::is_absolute(p));
                 }));
    return std::make_unique<CoreExtension>("path", std::move(commands), path_extension_script());
}

}  // namespace lv::bridge
