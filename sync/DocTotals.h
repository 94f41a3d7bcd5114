// The document roll-up of a tax payment.
#pragma once

#include <cstdint>

#include "dbman/DBBaseMan.h"

namespace paysync {

class TWrittenRows;

/// Writes doc_fnum (the distinct fiscal numbers, ";"-joined, limited) and
/// Doc_Price (the sum of the distinct full amounts) of the document of tax
/// row ToId, in the running unit of work of db; the document row it writes
/// is recorded in written. Writes nothing when the row or its document id
/// is missing. A failure is raised to the caller, whose unit of work it ends.
void UpdateDocTotals(TDBBaseMan& db, int32_t ToId, TWrittenRows& written);

}  // namespace paysync
