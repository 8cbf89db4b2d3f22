// Build-time tool: writes a file's bytes as a C++ constant.
//   embed_bytes <in> <out.cpp> <namespace> <name>
// Defines `extern const unsigned char <name>[]` and `<name>_size`.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed_bytes <in> <out.cpp> <namespace> <name>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed_bytes: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " at build time. Do not edit.\n"
        << "#include <cstddef>\n\nnamespace " << argv[3] << " {\n\n"
        << "extern const std::size_t " << argv[4] << "_size = " << bytes.size() << ";\n"
        << "extern const unsigned char " << argv[4] << "[" << (bytes.empty() ? 1 : bytes.size())
        << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            out << "\n   ";
        out << ' ' << static_cast<int>(bytes[i]) << ',';
    }
    if (bytes.empty())
        out << "0";
    out << "\n};\n\n}  // namespace " << argv[3] << "\n";
    return out ? 0 : 1;
}
