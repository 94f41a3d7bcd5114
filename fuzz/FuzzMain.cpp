// The driver of a fuzz target in builds without libFuzzer: it replays saved
// inputs (files, or every file of a folder) and then a number of inputs
// drawn from a seeded generator, so the ordinary test run exercises every
// target and every crash ever kept stays a regression case.
//
//   fuzz_x [--random N] [--seed S] [--max-len L] [file-or-folder...]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void RunOne(const std::vector<uint8_t>& input) {
    // A copy of exactly the input's size, so a read past its end is seen by
    // the address sanitizer as it would be under libFuzzer.
    auto* copy = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
    if (!input.empty()) std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunOne(input);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    unsigned long long runs = 0, seed = 1, maxLen = 4096;
    std::vector<std::string> paths;
    CLI::App app("Replays saved inputs and a seeded series of generated ones through the fuzz target.");
    app.add_option("--random", runs, "generated inputs to run");
    app.add_option("--seed", seed, "seed of the generator");
    app.add_option("--max-len", maxLen, "longest generated input, in bytes");
    app.add_option("inputs", paths, "files, or folders of files, to replay");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;  // --help, or wrong usage
    }

    size_t replayed = 0;
    for (const std::string& p : paths) {
        const std::filesystem::path path(p);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) {
                    if (!RunFile(entry.path())) return 2;
                    ++replayed;
                }
        } else {
            if (!RunFile(path)) return 2;
            ++replayed;
        }
    }

    std::mt19937_64 random(seed);
    for (unsigned long long r = 0; r < runs; ++r) {
        // Short inputs most of the time, the whole range now and then.
        const size_t limit = (r % 8 == 0) ? size_t(maxLen) : std::min<size_t>(size_t(maxLen), 64);
        std::vector<uint8_t> input(size_t(random() % (limit + 1)));
        for (auto& b : input) b = uint8_t(random());
        RunOne(input);
    }
    std::printf("%zu saved and %llu generated inputs passed\n", replayed, runs);
    return 0;
}
