// Runs a fuzz harness without libFuzzer: a fixed set of awkward inputs plus a
// stream of pseudo-random ones, so that ctest catches crashes and hangs that a
// fuzzing session found once and that later changes might bring back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> inputs = {
        "",
        " ",
        "\t\n\r",
        std::string(1, '\0'),
        std::string(4096, 'a'),
        "%",
        "%%%",
        "%zz",
        "\xff\xfe\xfd",
        "\xc3\x28",
        "\xe2\x82",
        "[]",
        "{}",
        "{\"a\":",
        "::::",
        "////",
        // Long and deeply nested texts, written out, and as patterns for
        // harnesses that repeat a pattern (see ipc_request_fuzz.cpp).
        std::string(300000, '[') + std::string(300000, ']'),
        std::string(300000, '{'),
        "[\"" + std::string(300000, '[') + "\"]",
        "\xFF\xE0\x93\x04[",
        "\xFF\xE0\x93\x04{\"a\":",
        "\xFF\x10\x00\x00[[\"\\\"",
    };
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 300);
    const std::string alphabet =
        ":/?#[]@!$&'()*+,;=%.-_~ \t\n\\\"{}|^`<>0123456789abcdefxyzXYZ\x7f";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        std::string s(static_cast<size_t>(len(rng)), '\0');
        for (auto& c : s) {
            c = (i % 2) ? static_cast<char>(byte(rng)) : alphabet[pick(rng)];
        }
        inputs.push_back(std::move(s));
    }
    for (int i = 1; i < argc; ++i) {
        if (FILE* f = std::fopen(argv[i], "rb")) {
            std::string s;
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                s.append(buf, n);
            std::fclose(f);
            inputs.push_back(std::move(s));
        }
    }
    for (const auto& in : inputs) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
