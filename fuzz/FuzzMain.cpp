// The driver of a fuzz target in builds without libFuzzer: it replays saved
// inputs (files, or every file of a folder) and then a number of inputs
// drawn from a seeded generator, so the ordinary test run exercises every
// target and every crash ever kept stays a regression case.
//
//   fuzz_x [--random N] [--seed S] [--max-len L] [file-or-folder...]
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> unsigned long long {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return std::strtoull(argv[++i], nullptr, 10);
        };
        if (arg == "--random")
            runs = value();
        else if (arg == "--seed")
            seed = value();
        else if (arg == "--max-len")
            maxLen = value();
        else
            paths.push_back(arg);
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
