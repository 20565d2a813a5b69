// Build-time packer for what the kernel carries in its image.
//
//   pack text OUT IN...   joins the sources, every line ended by CR LF
//   pack z OUT IN         compresses IN at zlib level 9 into the .z layout:
//                         a 32-bit little-endian count, then the stream
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        fprintf(stderr, "pack: cannot read %s\n", name);
        exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const char* name, const std::vector<unsigned char>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        fprintf(stderr, "pack: cannot write %s\n", name);
        exit(1);
    }
}

// Every line of the result ends with CR LF, whatever the source used; a
// source whose last line has no end gets one.
void append_crlf(std::vector<unsigned char>& out, const std::vector<unsigned char>& in) {
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        if (in[i] == '\n') out.push_back('\r');
        out.push_back(in[i]);
    }
    if (!in.empty() && in.back() != '\n') {
        out.push_back('\r');
        out.push_back('\n');
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "text")) {
        std::vector<unsigned char> out;
        for (int i = 3; i < argc; i++) append_crlf(out, slurp(argv[i]));
        spill(argv[2], out);
        return 0;
    }
    if (argc == 4 && !strcmp(argv[1], "z")) {
        const std::vector<unsigned char> in = slurp(argv[3]);
        uLongf n = compressBound(in.size());
        std::vector<unsigned char> out(4 + n);
        if (compress2(out.data() + 4, &n, in.data(), in.size(), 9) != Z_OK) {
            fprintf(stderr, "pack: compress2 failed\n");
            return 1;
        }
        for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(n >> (8 * i));
        out.resize(4 + n);
        spill(argv[2], out);
        return 0;
    }
    fprintf(stderr, "usage: pack text OUT IN... | pack z OUT IN\n");
    return 2;
}
