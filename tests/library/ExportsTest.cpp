// The dynamic symbol table of libpaysync.so, read from the file itself:
// exactly the six entry points are defined for hosts, with the version and
// the log hook, nothing else.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

template <class T>
T At(const std::vector<char>& file, size_t offset) {
    T value{};
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("truncated ELF file");
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

/// Names of the defined global and weak symbols of .dynsym.
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& file) {
    const auto header = At<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections;
    for (size_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(At<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize));
    std::set<std::string> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            const auto symbol = At<Elf64_Sym>(file, section.sh_offset + offset);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(std::string(file.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

TEST(ExportsTest, DefinesExactlyTheSixEntryPointsTheVersionAndThreeHostQueries) {
    const std::vector<char> file = ReadFile(PAYSYNC_LIBRARY_FILE);
    ASSERT_FALSE(file.empty()) << PAYSYNC_LIBRARY_FILE;
    // paysync_version, and for development hosts paysync_set_log_hook and
    // paysync_last_failure_codes (the paysync command's --log and the codes
    // in its messages); and paysync_last_outcome for every host.
    const std::set<std::string> expected = {"InitSyncDLL",     "TestDB",
                                            "FreeSyncDll",     "SyncTaxInfoProc",
                                            "SinhTakeInfoProcbyDoc", "SyncLastRaised",
                                            "paysync_set_log_hook",  "paysync_version",
                                            "paysync_last_failure_codes", "paysync_last_outcome"};
    EXPECT_EQ(DefinedDynamicSymbols(file), expected);
}

// The version a host reads is the one the build was given, and the file
// names its major version in its SONAME.
TEST(ExportsTest, VersionIsTheProjectVersion) {
    void* library = dlopen(PAYSYNC_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using TVersion = const char* (*)();
    const auto version = reinterpret_cast<TVersion>(dlsym(library, "paysync_version"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(version(), nullptr);
    EXPECT_STREQ(version(), PAYSYNC_PROJECT_VERSION);
    EXPECT_EQ(version(), version()) << "one constant text, not a new string per call";
    dlclose(library);
    const std::string file = PAYSYNC_LIBRARY_FILE;
    EXPECT_EQ(file.substr(file.rfind('/') + 1), std::string("libpaysync.so.") + PAYSYNC_PROJECT_VERSION);
}

}  // namespace
