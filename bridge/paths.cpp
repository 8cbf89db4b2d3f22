/*
 * Works on path text by splitting it into components, editing that list and rebuilding a string.
 * The components are views into the caller's text, so that text has to outlive them. join and
 * resolve first glue their inputs together and normalise once at the end, while dirname, extname
 * and basename look at the last component without resolving "..". base_directory and
 * resource_directory choose a directory from their arguments alone; no state is kept between
 * calls.
 */
#include "bridge/paths.h"

namespace lv::bridge::paths {
namespace {

struct Components {
    bool root = false;
    // ".", ".." or a name; "." only as the first part of a relative path.
    std::vector<std::string_view> parts;
};

// Scans from slash to slash: "/a//b/" gives the root plus "a" and "b", since the empty texts
// around the extra slashes are skipped. "./a/./b" keeps only its first ".", the one at offset 0.
Components components(std::string_view path) {
    Components c;
    c.root = !path.empty() && path.front() == '/';
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        // Empty parts (repeated slashes) vanish; "." counts only at the start.
        if (!part.empty() && (part != "." || start == 0))
            c.parts.push_back(part);
        start = end + 1;
    }
    return c;
}

// Separators go between parts only, so the root slash is not doubled: the root with "a" and "b"
// gives "/a/b", the root alone "/".
std::string rebuild(bool root, const std::vector<std::string_view>& parts) {
    std::string out = root ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return out;
}

bool is_name(std::string_view part) {
    return part != "." && part != "..";
}

// A trailing slash does not hide the name: "a/b/" gives "b". The view points into `path`, not into
// the local list, so it stays valid after the return.
std::optional<std::string_view> file_name(std::string_view path) {
    const auto c = components(path);
    if (c.parts.empty() || !is_name(c.parts.back()))
        return std::nullopt;
    return c.parts.back();
}

}  // namespace

std::string normalize(std::string_view path) {
    const auto c = components(path);
    std::vector<std::string_view> kept;
    for (const auto part : c.parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            // With nothing left to remove, ".." vanishes even from a relative path: "../a" becomes
            // "a".
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return rebuild(c.root, kept);
}

// An absolute path does not restart the result here: "a" and "/b" make "a//b", which normalises to
// "a/b".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i)
            joined += '/';
        joined += paths[i];
    }
    auto out = normalize(joined);
    return out.empty() ? "." : out;
}

std::string resolve(const std::vector<std::string>& paths, std::string_view cwd) {
    std::string result;
    for (const auto& p : paths)
        result = join_two(result, p);
    if (!is_absolute(result))
        result = join_two(cwd, result);
    // Normalising waits until cwd is in front, because a leading ".." would be lost before that:
    // "../z" against "/x/y" gives "/x/z", not "/x/y/z".
    return normalize(result);
}

// A single relative name succeeds with an empty string, "/a" gives "/", and "a/.." gives "a",
// because ".." counts as a component here.
Result<std::string> dirname(std::string_view path) {
    auto c = components(path);
    if (c.parts.empty())
        return fail("path does not have a parent");
    c.parts.pop_back();
    return rebuild(c.root, c.parts);
}

Result<std::string> extname(std::string_view path) {
    const auto name = file_name(path);
    if (name) {
        // A dot at position 0 is no separator, so ".rc" has no extension; "a." has one, the empty
        // text.
        const auto dot = name->rfind('.');
        if (dot != std::string_view::npos && dot != 0)
            return std::string(name->substr(dot + 1));
    }
    return fail("path does not have an extension");
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    auto name = file_name(path);
    if (!name)
        return fail("path does not have a basename");
    // The suffix is compared as plain text, dot included: "a.txt" without ".txt" is "a", without
    // "txt" it is "a.".
    if (ext && !ext->empty() && name->ends_with(*ext))
        name->remove_suffix(ext->size());
    return std::string(*name);
}

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string join_two(std::string_view base, std::string_view path) {
    if (path.empty())
        return std::string(base);
    if (is_absolute(path) || base.empty())
        return std::string(path);
    std::string out(base);
    if (out.back() != '/')
        out += '/';
    out += path;
    return out;
}

std::string join_inside(std::string_view resource_dir, std::string_view path) {
    std::vector<std::string_view> parts;
    for (const auto part : components(path).parts) {
        if (part == ".")
            continue;
        parts.push_back(part == ".." ? std::string_view("_up_") : part);
    }
    if (parts.empty())
        return std::string(resource_dir);
    // Rebuilt without the root, since join_two would let an absolute path replace resource_dir:
    // "/../a" below "/r" becomes "/r/_up_/a".
    return join_two(resource_dir, rebuild(false, parts));
}

Result<std::string> base_directory(BaseDirectory directory, const DirectoryContext& context) {
    const auto& s = context.system;
    // For directories the system may lack: an absent entry and an empty one both fail.
    auto known = [](const std::optional<std::string>& dir) -> Result<std::string> {
        if (!dir || dir->empty())
            return fail("unknown path");
        return *dir;
    };
    auto app = [&](const std::string& dir) { return join_two(dir, context.identifier); };
    switch (directory) {
        case BaseDirectory::Audio:
            return known(s.audio);
        case BaseDirectory::Cache:
            return s.cache;
        case BaseDirectory::Config:
            return s.config;
        case BaseDirectory::Data:
            return s.data;
        case BaseDirectory::LocalData:
            return s.local_data;
        case BaseDirectory::Document:
            return known(s.documents);
        case BaseDirectory::Download:
            return known(s.downloads);
        case BaseDirectory::Picture:
            return known(s.pictures);
        case BaseDirectory::Public:
            return known(s.public_share);
        case BaseDirectory::Video:
            return known(s.videos);
        case BaseDirectory::Resource:
            if (context.resource_dir.empty())
                return fail("unknown path");
            return context.resource_dir;
        case BaseDirectory::Temp:
            return s.temp;
        case BaseDirectory::AppConfig:
            return app(s.config);
        case BaseDirectory::AppData:
            return app(s.data);
        case BaseDirectory::AppLocalData:
            return app(s.local_data);
        case BaseDirectory::AppCache:
            return app(s.cache);
        case BaseDirectory::AppLog:
            if (context.log_layout == LogLayout::LibraryLogs) {
                return join_two(join_two(s.home, "Library/Logs"), context.identifier);
            }
            return app(s.local_data) + "/logs";
        case BaseDirectory::Desktop:
            return known(s.desktop);
        case BaseDirectory::Executable:
            return known(s.executable);
        case BaseDirectory::Font:
            return known(s.fonts);
        case BaseDirectory::Home:
            return s.home;
        case BaseDirectory::Runtime:
            return known(s.runtime);
        case BaseDirectory::Template:
            return known(s.templates);
    }
    // Reached by a value outside the enumerators, such as an unlisted number cast to the enum.
    return fail("unknown path");
}

// "/usr/bin/app" with package "p" gives "/usr/lib/p"; "/opt/x/app" gives "/opt/x" and "/app" gives
// "/". A path without a slash gives an empty string.
std::string resource_directory(std::string_view executable_path, std::string_view package) {
    const auto slash = executable_path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    const auto dir = executable_path.substr(0, slash);
    const auto parent_slash = dir.rfind('/');
    if (parent_slash != std::string_view::npos && dir.substr(parent_slash + 1) == "bin") {
        return std::string(dir.substr(0, parent_slash)) + "/lib/" + std::string(package);
    }
    return dir.empty() ? "/" : std::string(dir);
}

}  // namespace lv::bridge::paths
