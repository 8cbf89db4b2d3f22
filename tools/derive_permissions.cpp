// Derives the permission tables from a capabilities file at build time:
//
//   derive_permissions <capabilities.json> <name in messages> <output.cpp> <function>
//
// Checks the file against the extension manifests, expands every
// capability's permission sets into command keys and writes a source that
// defines `lv::config::PermissionTables <function>()` returning the tables. A
// problem stops the build with "<name>: <what is wrong>".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "config/permissions.h"

namespace {

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out.push_back(ch);
        }
    }
    return out + "\"";
}

std::string string_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + literal(items[i]);
    return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: derive_permissions <capabilities.json> <name> <output.cpp> "
                     "<function>\n");
        return 2;
    }
    const std::string input = argv[1], name = argv[2], output = argv[3], function = argv[4];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", name.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto manifests = lv::config::built_in_manifests();
    auto capabilities = lv::config::parse_capabilities(text, manifests);
    if (!capabilities) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), capabilities.error().message.c_str());
        return 1;
    }
    const auto tables = lv::config::derive_tables(manifests, *capabilities);

    std::ostringstream out;
    out << "// Derived from " << name << " by tools/derive_permissions.cpp; do not edit.\n"
        << "#include \"config/permissions.h\"\n\n";
    if (function.find("::") == std::string::npos)
        out << "lv::config::PermissionTables " << function << "();\n\n";
    out << "lv::config::PermissionTables " << function << "() {\n"
        << "    using namespace lv::config;\n"
        << "    const auto context = [](GrantContext::Kind kind, std::string_view pattern) {\n"
        << "        if (kind == GrantContext::Kind::Local)\n"
        << "            return GrantContext{};\n"
        << "        // Checked when this file was made; should it fail all the same, the\n"
        << "        // grant matches no page.\n"
        << "        auto remote = make_remote_context(pattern);\n"
        << "        return remote ? *remote : GrantContext{kind, std::string(pattern), nullptr};\n"
        << "    };\n"
        << "    const Grant grants[] = {\n";
    // One grant per capability; table entries refer to them by index.
    std::map<std::string, size_t> index_of;
    for (size_t i = 0; i < capabilities->size(); ++i) {
        const auto& c = (*capabilities)[i];
        const bool remote = c.context.kind == lv::config::GrantContext::Kind::Remote;
        out << "        {context(GrantContext::Kind::" << (remote ? "Remote" : "Local") << ", "
            << literal(c.context.url_pattern) << "), " << string_list(c.windows) << ", "
            << string_list(c.webviews) << ", std::nullopt},\n";
    }
    out << "    };\n"
        << "    PermissionTables tables;\n"
        << "    tables.manifests = built_in_manifests();\n";
    const auto write_table = [&](const char* member, const lv::config::CommandTable& table) {
        for (const auto& [key, grants] : table) {
            out << "    tables." << member << "[" << literal(key) << "] = {";
            for (size_t g = 0; g < grants.size(); ++g) {
                for (size_t i = 0; i < capabilities->size(); ++i) {
                    const auto& c = (*capabilities)[i];
                    if (grants[g].context == c.context && grants[g].windows == c.windows &&
                        grants[g].webviews == c.webviews) {
                        out << (g ? ", " : "") << "grants[" << i << "]";
                        break;
                    }
                }
            }
            out << "};\n";
        }
    };
    write_table("allowed", tables.allowed);
    write_table("denied", tables.denied);
    out << "    return tables;\n}\n";

    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), output.c_str());
        return 1;
    }
    return 0;
}
