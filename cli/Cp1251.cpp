// Windows-1251 and UTF-8 through glibc's iconv ("CP1251"). UTF-8 goes to
// UTF-32 first, so that bytes that are not UTF-8 and characters that the
// code page lacks get messages of their own.
#include "cli/Cp1251.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace paysync::cli {

namespace {

/// One iconv conversion descriptor, closed on every path.
class TConverter {
public:
    TConverter(const char* to, const char* from) : fcd(iconv_open(to, from)) {
        if (fcd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~TConverter() { iconv_close(fcd); }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    /// Converts all of input. At a byte sequence iconv refuses, onBad gets
    /// the output so far and returns how many input bytes to skip; it may
    /// throw instead.
    template <class TOnBad>
    std::string Convert(std::string_view input, TOnBad onBad) {
        std::string out;
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* at = buffer;
            size_t outLeft = sizeof buffer;
            const size_t done = iconv(fcd, &in, &inLeft, &at, &outLeft);
            const int error = errno;
            out.append(buffer, size_t(at - buffer));
            if (done != size_t(-1)) continue;
            if (error == E2BIG) continue;
            const size_t skip = std::min(inLeft, onBad(out, error));
            in += skip;
            inLeft -= skip;
            iconv(fcd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t fcd;
};

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    TConverter converter("UTF-8", "CP1251");
    return converter.Convert(bytes, [](std::string& out, int) {
        out += "\xEF\xBF\xBD";
        return size_t(1);
    });
}

std::string Utf8ToCp1251(std::string_view text) {
    TConverter decode("UTF-32LE", "UTF-8");
    const std::string wide = decode.Convert(text, [](std::string&, int) -> size_t {
        throw std::invalid_argument("the text is not valid UTF-8");
    });
    TConverter encode("CP1251", "UTF-32LE");
    return encode.Convert(wide, [](std::string&, int) -> size_t {
        throw std::invalid_argument("the text has a character that Windows-1251 cannot hold");
    });
}

bool TerminalIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace paysync::cli
