// Private to the connection layer: blobs read and written whole, in
// segments, for the statements' blob columns and markers.
#pragma once

#include <cstdint>

#include "dbman/ibx/ClientEntryPoints.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx::internal {

/// The whole contents of blob id. Raises EIBError; a blob that a failure
/// leaves open is cancelled.
AnsiString ReadBlob(uintptr_t rawDb, uintptr_t rawTr, ISC_QUAD id);
/// The id of a new blob holding text, for a marker of a blob column. Raises
/// EIBError; a blob not written to the end is cancelled.
ISC_QUAD WriteBlob(uintptr_t rawDb, uintptr_t rawTr, const AnsiString& text);

}  // namespace paysync::ibx::internal
