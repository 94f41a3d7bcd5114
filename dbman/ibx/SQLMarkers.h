// Finds the ":name" parameter markers of an SQL text.
#pragma once

#include <vector>

#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// An SQL text split for the client: the text with every marker replaced by
/// "?", and the marker names in the order they stand (a name used twice is
/// listed twice).
struct TMarkedSQL {
    AnsiString Text;
    std::vector<AnsiString> Markers;
};

/// A marker is ":" directly followed by a name of letters, digits, "_", "$"
/// or bytes from 128 up. Colons inside '...' and "..." (doubled quotes
/// included), -- line comments and /* */ comments are left alone, and so is
/// a colon with no name after it.
TMarkedSQL FindMarkers(const AnsiString& sql);

/// The distinct names of FindMarkers, letter case ignored, in the order of
/// their first use.
std::vector<AnsiString> DistinctMarkers(const AnsiString& sql);
/// The same from the Markers of a FindMarkers result.
std::vector<AnsiString> DistinctMarkers(const std::vector<AnsiString>& markers);

}  // namespace paysync::ibx
