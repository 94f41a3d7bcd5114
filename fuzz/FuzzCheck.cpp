// The one way a target reports a broken property: print it and abort, so
// that libFuzzer (or the replay driver) keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzInput.h"

namespace paysync::fuzz {

void Fail(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: ");
        for (const unsigned char c : detail) {
            if (c >= 32 && c < 127)
                std::fputc(c, stderr);
            else
                std::fprintf(stderr, "\\x%02X", c);
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

}  // namespace paysync::fuzz
