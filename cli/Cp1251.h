// Windows-1251, the code page of the database texts, to and from UTF-8,
// for a terminal that speaks UTF-8; glibc's iconv does the converting.
#pragma once

#include <string>
#include <string_view>

namespace paysync::cli {

/// Each byte as its UTF-8 character; the one byte that Windows-1251 leaves
/// undefined (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

/// The Windows-1251 bytes of a UTF-8 text. Throws std::invalid_argument for
/// bytes that are not UTF-8 and for characters the code page lacks.
std::string Utf8ToCp1251(std::string_view text);

/// True when the C library's character type (after setlocale(LC_CTYPE, ""))
/// is UTF-8.
bool TerminalIsUtf8();

}  // namespace paysync::cli
