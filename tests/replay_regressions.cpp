// Replays inputs through a fuzzer's checks, without the fuzzer: each file
// named is given to LLVMFuzzerTestOneInput, whose checks abort on a fault.
//
//   replay-regressions FILE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    for (int k = 1; k < argc; ++k) {
        std::FILE *stream = std::fopen(argv[k], "rb");
        if (stream == nullptr) {
            std::perror(argv[k]);
            return 1;
        }
        std::vector<std::uint8_t> bytes;
        std::uint8_t piece[65536];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, stream)) > 0;)
            bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(stream);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::printf("replayed %s\n", argv[k]);
    }
    return argc > 1 ? 0 : 1;
}
