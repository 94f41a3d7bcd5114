// The connection component: one attachment to a database, with the
// settings and operations the manager uses.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/Handles.h"
#include "dbman/ibx/IBError.h"
#include "dbman/ibx/ParamBlocks.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBTransaction;

/// Statement tracing options; the manager always sets the empty set.
enum TTraceFlag : uint32_t { tfQPrepare = 1, tfQExecute = 2, tfQFetch = 4, tfConnect = 8, tfTransact = 16 };

/// One attachment. Owns its attachment handle; knows the transactions whose
/// DefaultDatabase it is (it does not own them). Closing it ends an active
/// transaction with the transaction's default action (commit) first. A
/// failure that says the attachment is gone drops the attachment, so the
/// next Open attaches anew. The destructor detaches without raising.
class TIBDatabase : public TCustomConnection {
public:
    TIBDatabase() = default;
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;
    ~TIBDatabase() override;

    AnsiString DatabaseName;
    /// One parameter per line: name, "=", value (User_Name, PASSWORD, ...).
    AnsiString Params;
    /// Parameters given as values, put into the parameter block after those
    /// of Params as they stand, never through a text that could be split:
    /// a value may hold line breaks, "=" or anything else. The destructor
    /// wipes the characters of every value and of Params that it alone
    /// holds (a password must not outlive the connection in memory).
    std::vector<TParamLine> Values;
    /// There is no login dialog in this layer; the value is kept for the
    /// callers that set it.
    bool LoginPrompt = true;
    uint32_t TraceFlags = 0;

    bool Connected() const override { return fattachment.IsAttached(); }
    /// True attaches (as Open), false closes (as Close).
    void SetConnected(bool value);
    /// Attaches. An empty DatabaseName raises EDatabaseError before the
    /// client library is even loaded; a client library that cannot be
    /// loaded raises Exception; the server's refusal raises EIBError. Does
    /// nothing when already connected.
    void Open();
    /// Ends every active transaction on it with its default action, closes
    /// their datasets, drops every statement, then detaches. Nothing happens
    /// when not connected. A failing commit or detach raises and leaves the
    /// connection open.
    void Close();

    /// The dialect statements are prepared in: 3, lowered at attachment to
    /// the database's own dialect when that is lower.
    int32_t SQLDialect() const noexcept { return fsqlDialect; }
    /// The database's own dialect (0 while not known: before the first
    /// attachment and after a lost connection). Asked at the first
    /// attachment to DatabaseName and kept: a later Open of the same name
    /// takes the kept answer without asking, one of another name asks
    /// again, and so does the first Open after a lost connection.
    int32_t DBSQLDialect() const noexcept { return fdbDialect; }

    const TAttachmentHandle& Attachment() const noexcept { return fattachment; }
    /// Called by the components on a failure: when the error says the
    /// attachment is gone, cuts its client side (TAttachmentHandle::Cut),
    /// so that nothing waits on it, and releases every statement,
    /// transaction and the attachment itself, ignoring their failures, so
    /// that the connection reads as closed and the next Open attaches anew.
    void NoteFailure(const EIBError& error) noexcept;
    /// Releases every statement, transaction and the attachment itself,
    /// ignoring their failures, after cutting it, as NoteFailure does for a
    /// lost connection: for a connection in a state nobody knows. Records
    /// no loss.
    void Drop() noexcept;

private:
    friend class TIBTransaction;
    void AddTransaction(TIBTransaction* transaction);
    void RemoveTransaction(TIBTransaction* transaction) noexcept;
    void ForgetAll(const EIBError* cause) noexcept;

    TAttachmentHandle fattachment;
    int32_t fsqlDialect = 3;
    int32_t fdbDialect = 0;
    AnsiString fdialectOf;  // the DatabaseName fdbDialect was read from
    std::vector<TIBTransaction*> ftransactions;
};

}  // namespace paysync::ibx
