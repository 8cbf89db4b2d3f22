// fuzz-sources: bridge/ipc_request.cpp
// fuzz-options: -max_len=262144
// Feeds arbitrary bytes to both readers of page requests: as the fallback
// message text, and as a scheme request whose URL, headers and body come from
// the input (lines: URL, then "name: value" headers up to an empty line, then
// the body).
//
// An input that starts with the byte 0xFF is a pattern to repeat: the next
// three bytes give the count (little-endian), the rest is the pattern. So
// short inputs reach the long and deeply nested texts that pages can send
// (300,000 nested arrays are "\xFF\xE0\x93\x04[").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/ipc_request.h"

namespace {

constexpr size_t kMaxExpanded = 1 << 20;

void read_both_ways(std::string_view input) {
    (void)lv::bridge::parse_script_message(input, "https://page.example/x");
    (void)lv::bridge::parse_page_json(input);

    lv::platform::SchemeRequest request;
    request.method = "POST";
    std::string_view rest = input;
    auto next_line = [&]() -> std::string_view {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return line;
    };
    request.url = "ipc://localhost/" + std::string(next_line());
    while (!rest.empty()) {
        const auto line = next_line();
        if (line.empty())
            break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(line.substr(colon + 1)));
    }
    request.body = std::string(rest);
    // Give well-formed calls a chance too, so the body readers are reached.
    if (input.size() % 2 == 0) {
        request.headers.emplace_back("Shell-Invoke-Key", "k");
        request.headers.emplace_back("Origin", "shell://localhost");
        request.headers.emplace_back("Shell-Callback", "1");
        request.headers.emplace_back("Shell-Error", "2");
        if (input.size() % 4 == 0)
            request.headers.emplace_back("Content-Type", "application/json");
    }
    (void)lv::bridge::parse_scheme_request(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size >= 5 && data[0] == 0xFF) {
        const size_t count = data[1] | size_t{data[2]} << 8 | size_t{data[3]} << 16;
        const std::string_view pattern = input.substr(4);
        std::string expanded;
        for (size_t i = 0; i < count && expanded.size() + pattern.size() <= kMaxExpanded; ++i)
            expanded += pattern;
        // Closed as often as opened, so that deep texts can also be valid.
        const size_t opened = expanded.size();
        for (size_t i = opened; i-- > 0 && expanded.size() < kMaxExpanded;) {
            if (expanded[i] == '[')
                expanded += ']';
            else if (expanded[i] == '{')
                expanded += '}';
        }
        // Each reader once: these texts are long.
        (void)lv::bridge::parse_page_json(expanded);
        (void)lv::bridge::parse_script_message(
            R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k","payload":)" +
                expanded + "}",
            "https://page.example/x");
        lv::platform::SchemeRequest request;
        request.method = "POST";
        request.url = "ipc://localhost/c";
        request.headers = {{"Content-Type", "application/json"},
                           {"Shell-Invoke-Key", "k"},
                           {"Origin", "https://page.example"},
                           {"Shell-Callback", "1"},
                           {"Shell-Error", "2"}};
        request.body = std::move(expanded);
        (void)lv::bridge::parse_scheme_request(std::move(request));
        return 0;
    }
    read_both_ways(input);
    return 0;
}
