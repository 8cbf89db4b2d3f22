// fuzz-sources: bridge/ipc_request.cpp
// Feeds arbitrary bytes to both readers of page requests: as the fallback
// message text, and as a scheme request whose URL, headers and body come from
// the input (lines: URL, then "name: value" headers up to an empty line, then
// the body).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/ipc_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)lv::bridge::parse_script_message(input, "https://page.example/x");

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
    if (size % 2 == 0) {
        request.headers.emplace_back("Shell-Invoke-Key", "k");
        request.headers.emplace_back("Origin", "shell://localhost");
        request.headers.emplace_back("Shell-Callback", "1");
        request.headers.emplace_back("Shell-Error", "2");
    }
    (void)lv::bridge::parse_scheme_request(request);
    return 0;
}
