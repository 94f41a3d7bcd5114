// The owners of the client's attachment and transaction handles: each
// releases its handle on every path and never raises from its destructor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "dbman/ibx/IBError.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// Owns one attachment. Released (detached, failures ignored) by the
/// destructor when still attached. Move-only.
class TAttachmentHandle {
public:
    TAttachmentHandle() noexcept = default;
    TAttachmentHandle(TAttachmentHandle&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)) {}
    TAttachmentHandle& operator=(TAttachmentHandle&& other) noexcept;
    TAttachmentHandle(const TAttachmentHandle&) = delete;
    TAttachmentHandle& operator=(const TAttachmentHandle&) = delete;
    ~TAttachmentHandle() { Release(); }

    /// Loads the client library if needed and attaches. Raises Exception
    /// when the library cannot be loaded, EIBError when the server refuses.
    static TAttachmentHandle Attach(const AnsiString& databaseName, const std::string& dpb);

    bool IsAttached() const noexcept { return fhandle != 0; }
    /// Asks the database for its own SQL dialect (one round trip to a
    /// server): 1 when the server does not know the question. Raises
    /// EIBError, or EDatabaseError when not attached.
    int32_t ReadDBSQLDialect() const;
    /// Detaches; raises EIBError. A lost connection forgets the handle
    /// before raising; another failure keeps it attached.
    void Detach();
    /// Detaches, ignoring every failure.
    void Release() noexcept;
    /// Cuts the client side of the connection (fb_cancel_abort) without a
    /// word to the server: every later call on it, the roll-back and the
    /// detach that give the handles back among them, fails at once instead
    /// of waiting for a server that has stopped serving the attachment. The
    /// server rolls back what the attachment left. The handle stays, to be
    /// released.
    void Cut() noexcept;
    uintptr_t Raw() const noexcept { return fhandle; }

private:
    uintptr_t fhandle = 0;
};

/// Owns one transaction. The destructor rolls back a transaction that is
/// still active (failures ignored); it never commits. Move-only.
class TTransactionHandle {
public:
    TTransactionHandle() noexcept = default;
    TTransactionHandle(TTransactionHandle&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)) {}
    TTransactionHandle& operator=(TTransactionHandle&& other) noexcept;
    TTransactionHandle(const TTransactionHandle&) = delete;
    TTransactionHandle& operator=(const TTransactionHandle&) = delete;
    ~TTransactionHandle() { Release(); }

    /// Starts a transaction on the attachment. Raises EIBError.
    static TTransactionHandle Start(const TAttachmentHandle& attachment, const std::string& tpb);

    bool IsActive() const noexcept { return fhandle != 0; }
    /// Each raises EIBError. The ending ones forget the handle on success and
    /// on a lost connection; after another failure the transaction stays
    /// active, so it can still be rolled back.
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    /// Rolls back, ignoring every failure.
    void Release() noexcept;
    uintptr_t Raw() const noexcept { return fhandle; }

private:
    uintptr_t fhandle = 0;
};

}  // namespace paysync::ibx
