/* paysync: the public interface of libpaysync.so for C and C++ hosts.
 *
 * The library records cash-desk payments (taxes, penal decrees) in the
 * document-management database. A host calls InitSyncDLL once, then the
 * payment procedures, and FreeSyncDll before it unloads the library.
 *
 * Strings. Every `char *` is a long string: a pointer to its first
 * character, or NULL when it is empty. The 8 bytes before the first
 * character hold a 32-bit reference count and a 32-bit length; a zero byte
 * follows the last character. A count of -1 marks a constant that is never
 * changed or freed. Host and library share one memory manager, the C
 * allocator: a block is the 8-byte header, the characters and the zero byte,
 * from malloc/realloc and given back with free. Texts are single bytes
 * (Windows-1251); nothing is converted.
 *
 * - A string passed by value stays the caller's; the library holds one
 *   reference on it during the call.
 * - A `char **` parameter is a `var` string: the library gives back the
 *   reference the variable held and stores a new string of count 1 (or
 *   NULL), which the host owns and releases with paysync_string_release.
 *
 * Booleans are one byte: 0 is false, any other value true; results are 0
 * or 1. Dates are days since 30 December 1899, the fraction being the time
 * of day.
 *
 * Failures. No exception ever leaves the library. Where a call raises a
 * failure to the host, it records it and returns: SyncLastRaised then
 * answers 1 and gives the failure's message. Each of the five calls clears
 * the record when it begins. ErrorText reports as each call describes.
 *
 * Outcomes. Every call ends in one of the outcomes below, each with a
 * stable number (PAYSYNC_OUTCOME_*), which paysync_last_outcome gives on
 * Linux and the raised Exception's HelpContext carries on Windows
 * (include/paysync.pas declares the same numbers). What is stored after
 * each, and what the host and the cashier should do:
 *
 *   0  DONE           done as asked; a payment call's work is stored and
 *                     its commit confirmed (also after a commit whose
 *                     answer was lost, when the rows read back show it).
 *   1  NO_ROW         success, nothing to do: no tax row with that ToId, or
 *                     no document with that id. Nothing written.
 *   2  ALREADY_DONE   success, nothing to do: the row is paid, or cancelled,
 *                     already (a roll-up asked for may still have run).
 *   3  NOT_DECREE     success, nothing to do: the document is not a penal
 *                     decree. Nothing written.
 *  10  INVALID_INPUT  refused before anything was written: a receipt
 *                     (FNum), amount or date that cannot be stored. Fix the
 *                     input.
 *  11  NOT_OPEN       refused before anything was written: the database is
 *                     not open (InitSyncDLL failed: login, path, server).
 *                     Call the administrator. SQLSTATE 08003.
 *  12  DECREE_FULL    refused before anything was written: the decree's
 *                     payment information takes no more lines. Call the
 *                     administrator.
 *  13  CALL_IN_CALL   refused, not run: a call made from inside a call.
 *  20  ROW_HELD       rolled back, nothing stored: another desk holds a row
 *                     the call writes. Try again. SQLSTATE 40001.
 *  21  NOT_STORED     nothing stored: the connection was lost (before or
 *                     during the commit, when the rows read back show their
 *                     old values) or the commit was refused. Make the call
 *                     again; the next call reconnects.
 *  22  UNKNOWN        the outcome of the commit is unknown: the connection
 *                     was lost during the commit and the rows could not be
 *                     read back; the payment MAY BE STORED. Do not pay again
 *                     before the rows were looked at (paysync show). SQLSTATE
 *                     08007, "transaction resolution unknown".
 *  23  TIMED_OUT      rolled back, nothing stored: the server did not answer
 *                     within the call's bound (PAYSYNC_CALL_TIMEOUT). Try
 *                     again; a bound that ran out during the commit ends as
 *                     DONE, NOT_STORED or UNKNOWN, whichever the read-back
 *                     settled.
 *  30  FAILED         any other failure (a statement the server refused, out
 *                     of memory, rows that are not as they should be):
 *                     rolled back, nothing stored. Call the administrator.
 *
 * A success (0 to 3) raises nothing and leaves ErrorText empty; every other
 * outcome of a payment call raises, with ErrorText "Error : " + message.
 *
 * Threads. The library runs one call at a time: a call made while another
 * thread's call runs waits for it to end, within its own time bound (see
 * SyncTaxInfoProc); a call that does not get its turn in time is not run:
 * ErrorText says "Error : The call did not get its turn in time: ..." for
 * the payment calls ("Error: ..." for InitSyncDLL), TestDB answers 0, and
 * the raised record stays that of the call that held the turn. A call
 * made from inside a call on the same thread (from the log hook) is not
 * run: it is refused as raised (outcome CALL_IN_CALL), with ErrorText
 * "Error : " and the reason for the payment calls, "Error: " and the reason
 * for InitSyncDLL, and TestDB answers 0. SyncLastRaised answers for the
 * latest call,
 * whichever thread made it.
 */
#ifndef PAYSYNC_H
#define PAYSYNC_H

/* C: C99 or later (static inline helpers, <stdint.h>). C++: C++17 or later
 * for the wrapper below (std::string_view). */
#if defined(__cplusplus)
#  if __cplusplus < 201703L
#    error "paysync.h: its C++ wrapper (paysync::host) needs C++17 or later (e.g. -std=c++17)"
#  endif
#elif !defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L
#  error "paysync.h needs C99 or later (e.g. -std=c99)"
#endif

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the library's database manager and opens the database.
 *  ErrorText: empty after a success, "Error: " + message after a failure
 *  (the earlier manager, if any, then stays). A second successful call
 *  closes and destroys the earlier manager. Raises only for failures outside
 *  the creation of the manager. */
void InitSyncDLL(char *DBName, char *UserName, char *Password, uint32_t AppHandle, char **ErrorText);

/** 1 when a manager exists and the database could be opened and closed
 *  again; leaves the connection closed. Never raises. */
uint8_t TestDB(void);

/** Closes the database and destroys the manager. Raises when the close
 *  fails; the manager then stays and a later call tries again. */
void FreeSyncDll(void);

/** Stores the payment of one tax row (ti_toid = ToId), marks it cancelled,
 *  and rebuilds its document's receipt list and price, each when switched
 *  on, in one transaction. A paid row (ti_fnum not blank) keeps its payment
 *  (ALREADY_DONE); a cancelled row is not marked twice. The rows the call
 *  changes are locked before they are read: a row that another connection
 *  is changing fails the call at once (ROW_HELD: the host may try again).
 *
 *  A failure inside the call (no InitSyncDLL, a lost connection, a server
 *  that did not answer within PAYSYNC_CALL_TIMEOUT, a statement or commit
 *  the server refuses, such a locked row, an amount or date without a
 *  literal, e.g. NaN or 1e308) sets ErrorText to "Error : " + message and
 *  raises; its outcome says what is stored. Every failure but UNKNOWN
 *  leaves nothing of the call stored; after UNKNOWN the payment may be
 *  stored. Where a payment is written (the row exists and is unpaid), an
 *  FNum that is empty, blank, or holds a byte below 32 or ";" is refused
 *  (INVALID_INPUT) before anything is written; where none is (a paid row,
 *  a cancellation alone, a ToId without a row) FNum is not read. A ToId
 *  without a row changes nothing and raises nothing (NO_ROW); its
 *  transaction stays open and the next call goes on in it. */
void SyncTaxInfoProc(int32_t ToId, char *FNum, uint8_t WritePayment, uint8_t MarkCancelled, double PaidSum,
                     double DDS, double Lihvi, double FallSum, double FDate, int32_t FId, uint8_t UpdateDocument,
                     char **ErrorText);

/** Records the payment (or, with MarkCancelled, its cancellation) of the
 *  penal decree of document DocumentId (a document of kind 3): a line of
 *  its payment information, its paid sum and date, and an entry of the
 *  document's receipt list, all or nothing. A document of another kind is
 *  left as it is (NOT_DECREE). Unused1..Unused4 are not read. Failures are
 *  reported and rows locked as for SyncTaxInfoProc; FNum is refused as
 *  there where the payment is written, that is for a penal decree with its
 *  decree row (for a cancellation too, whose entry carries it). A DocumentId
 *  without a document changes nothing and raises nothing (NO_ROW). PaidSum
 *  is taken at the cents its payment line shows, so that pdec_paysum is the
 *  sum of the lines. A document of kind 3 without its punitivedecree row
 *  fails the call (FAILED) and nothing is stored: earlier releases ended
 *  such a call normally, having added the receipt to the document's list
 *  alone. A decree whose payment information no longer fits in one
 *  statement (about 2,044 payments) refuses further payments (DECREE_FULL),
 *  naming the decree. */
void SinhTakeInfoProcbyDoc(int32_t DocumentId, char *FNum, uint8_t MarkCancelled, double PaidSum, double Unused1,
                           double Unused2, double Unused3, double FDate, int32_t Unused4, char **ErrorText);

/** 1 when the latest of the five calls above raised a failure: Message then
 *  receives its text (a new string the host owns). Otherwise 0 and an empty
 *  Message. Does not clear the record. */
uint8_t SyncLastRaised(char **Message);

#ifndef _WIN32
/** The version of the library, such as "0.1.0": a constant text (not a
 *  long string), never NULL. libpaysync.so only: paysync.dll tells its
 *  version in its version resource. */
const char *paysync_version(void);

/** Not one of the cash desk's entry points: a development host's view of
 *  the action log. Every line the log writes from now on is also passed to
 *  hook (its bytes and length, without a line end), with context; NULL
 *  stops it. libpaysync.so only. */
void paysync_set_log_hook(void (*hook)(void *context, const char *line, size_t length), void *context);

/** Not one of the cash desk's entry points either: the codes of the client
 *  failure behind the latest of the five calls, when one was behind it (a
 *  failure the call raised, or the one InitSyncDLL reported in its
 *  ErrorText). Answers 1 and sets *IscCode to the first ISC error code of
 *  the server's status and SqlState (6 bytes) to its SQLSTATE, five
 *  characters and a zero byte, or "" when the client gave none. Otherwise
 *  0, *IscCode 0 and SqlState "". Either pointer may be NULL.
 *  libpaysync.so only. */
uint8_t paysync_last_failure_codes(int32_t *IscCode, char *SqlState);

/** The outcome of the latest of the five calls (a PAYSYNC_OUTCOME_* number,
 *  see "Outcomes" above), whichever thread made it. Sets *IscCode to the
 *  first ISC error code of the client failure behind it (0 when none),
 *  SqlState (6 bytes) to the outcome's SQLSTATE (five characters and a zero
 *  byte: the standard one that says the outcome, e.g. "08007" for UNKNOWN,
 *  else the client's, else ""), and Step (StepSize bytes, at least 32 hold
 *  every name) to the step a failure came from, zero-terminated: the name
 *  of the statement as the log shows it ("UpdateTaxInfo", "LockDecree",
 *  ...), "Commit", the input refused ("FNum", "Amount", "FDate"), or ""
 *  for a success. Any pointer may be NULL. libpaysync.so only. */
int32_t paysync_last_outcome(int32_t *IscCode, char *SqlState, char *Step, size_t StepSize);
#endif

/* The outcome numbers: stable, never given to another outcome. */
#define PAYSYNC_OUTCOME_DONE 0
#define PAYSYNC_OUTCOME_NO_ROW 1
#define PAYSYNC_OUTCOME_ALREADY_DONE 2
#define PAYSYNC_OUTCOME_NOT_DECREE 3
#define PAYSYNC_OUTCOME_INVALID_INPUT 10
#define PAYSYNC_OUTCOME_NOT_OPEN 11
#define PAYSYNC_OUTCOME_DECREE_FULL 12
#define PAYSYNC_OUTCOME_CALL_IN_CALL 13
#define PAYSYNC_OUTCOME_ROW_HELD 20
#define PAYSYNC_OUTCOME_NOT_STORED 21
#define PAYSYNC_OUTCOME_UNKNOWN 22
#define PAYSYNC_OUTCOME_TIMED_OUT 23
#define PAYSYNC_OUTCOME_FAILED 30

/* ---- Long-string helpers for hosts (the C allocator, as the library) ---- */

/** Header before the characters of every long string. */
typedef struct paysync_string_header {
    int32_t refCount;
    int32_t length;
} paysync_string_header;

/** A new long string of count 1 holding `length` bytes of `chars`; NULL for
 *  length 0 (the empty string) or when out of memory. */
static inline char *paysync_string_make(const char *chars, size_t length)
{
    paysync_string_header *header;
    char *text;
    if (length == 0 || length > (size_t)INT32_MAX - sizeof(paysync_string_header) - 1)
        return NULL;
    header = (paysync_string_header *)malloc(sizeof(paysync_string_header) + length + 1);
    if (header == NULL)
        return NULL;
    header->refCount = 1;
    header->length = (int32_t)length;
    text = (char *)(header + 1);
    memcpy(text, chars, length);
    text[length] = '\0';
    return text;
}

/** paysync_string_make of a zero-terminated text (NULL gives NULL). */
static inline char *paysync_string_from(const char *zeroTerminated)
{
    return zeroTerminated ? paysync_string_make(zeroTerminated, strlen(zeroTerminated)) : NULL;
}

/** Length in bytes; 0 for NULL. */
static inline int32_t paysync_string_length(const char *s)
{
    return s ? ((const paysync_string_header *)s - 1)->length : 0;
}

/** Reference count; 0 for NULL, -1 for a constant. */
static inline int32_t paysync_string_refcount(const char *s)
{
    return s ? ((const paysync_string_header *)s - 1)->refCount : 0;
}

/** Gives back the reference that *variable holds (freeing the block when its
 *  count reaches 0; constants are left alone) and sets *variable to NULL. */
static inline void paysync_string_release(char **variable)
{
    char *s = *variable;
    *variable = NULL;
    if (s != NULL) {
        paysync_string_header *header = (paysync_string_header *)s - 1;
        if (header->refCount > 0 && --header->refCount == 0)
            free(header);
    }
}

#ifdef __cplusplus
} /* extern "C" */

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace paysync::host {

/// Owns one reference on a long string (or nothing, when empty).
class LongString {
public:
    LongString() noexcept = default;
    explicit LongString(std::string_view text) : fvalue(paysync_string_make(text.data(), text.size())) {
        if (!text.empty() && fvalue == nullptr) throw std::bad_alloc();
    }
    LongString(const LongString&) = delete;
    LongString& operator=(const LongString&) = delete;
    LongString(LongString&& other) noexcept : fvalue(std::exchange(other.fvalue, nullptr)) {}
    LongString& operator=(LongString&& other) noexcept {
        if (this != &other) {
            paysync_string_release(&fvalue);
            fvalue = std::exchange(other.fvalue, nullptr);
        }
        return *this;
    }
    ~LongString() { paysync_string_release(&fvalue); }

    /// The value to pass by value; still owned by this object.
    char* get() const noexcept { return fvalue; }
    /// The variable to pass as a `var` string.
    char** var() noexcept { return &fvalue; }
    std::string_view view() const noexcept {
        return fvalue ? std::string_view(fvalue, size_t(paysync_string_length(fvalue))) : std::string_view();
    }
    std::string str() const { return std::string(view()); }

private:
    char* fvalue = nullptr;
};

/// The outcomes of a call (see "Outcomes" in the comment at the top).
enum class Outcome : int32_t {
    Done = PAYSYNC_OUTCOME_DONE,
    NoRow = PAYSYNC_OUTCOME_NO_ROW,
    AlreadyDone = PAYSYNC_OUTCOME_ALREADY_DONE,
    NotDecree = PAYSYNC_OUTCOME_NOT_DECREE,
    InvalidInput = PAYSYNC_OUTCOME_INVALID_INPUT,
    NotOpen = PAYSYNC_OUTCOME_NOT_OPEN,
    DecreeFull = PAYSYNC_OUTCOME_DECREE_FULL,
    CallInCall = PAYSYNC_OUTCOME_CALL_IN_CALL,
    RowHeld = PAYSYNC_OUTCOME_ROW_HELD,
    NotStored = PAYSYNC_OUTCOME_NOT_STORED,
    Unknown = PAYSYNC_OUTCOME_UNKNOWN,
    TimedOut = PAYSYNC_OUTCOME_TIMED_OUT,
    Failed = PAYSYNC_OUTCOME_FAILED,
};

/// 0 to 3: the call succeeded (done, or nothing to do).
inline bool IsSuccess(Outcome outcome) noexcept { return int32_t(outcome) >= 0 && int32_t(outcome) < 10; }

#ifndef _WIN32
/// What paysync_last_outcome tells of the latest call.
struct CallOutcome {
    Outcome outcome = Outcome::Done;
    int32_t iscCode = 0;
    std::string sqlState;  ///< five characters, or empty
    std::string step;      ///< the step a failure came from, or empty
};

/// The outcome of the latest call.
inline CallOutcome LastOutcome() {
    CallOutcome result;
    char sqlState[6] = {};
    char step[64] = {};
    result.outcome = Outcome(::paysync_last_outcome(&result.iscCode, sqlState, step, sizeof step));
    result.sqlState = sqlState;
    result.step = step;
    return result;
}
#endif

/// A failure that the library raised to its host, with its outcome (on
/// Windows, where the wrapper cannot ask, Failed).
class RaisedError : public std::runtime_error {
public:
    explicit RaisedError(const std::string& message, Outcome outcome = Outcome::Failed, std::string step = {})
        : std::runtime_error(message), foutcome(outcome), fstep(std::move(step)) {}
    Outcome outcome() const noexcept { return foutcome; }
    /// The step it came from (a statement's name, "Commit", an input's name).
    const std::string& step() const noexcept { return fstep; }

private:
    Outcome foutcome;
    std::string fstep;
};

/// Throws RaisedError when the latest call raised a failure.
inline void ThrowIfRaised() {
    LongString message;
    if (!::SyncLastRaised(message.var())) return;
#ifndef _WIN32
    CallOutcome last = LastOutcome();
    throw RaisedError(message.str(), last.outcome, std::move(last.step));
#else
    throw RaisedError(message.str());
#endif
}

/// InitSyncDLL; returns ErrorText (empty on success).
inline std::string Init(std::string_view dbName, std::string_view userName, std::string_view password,
                        uint32_t appHandle = 0) {
    LongString db(dbName), user(userName), pass(password), errorText;
    ::InitSyncDLL(db.get(), user.get(), pass.get(), appHandle, errorText.var());
    ThrowIfRaised();
    return errorText.str();
}

inline bool Test() { return ::TestDB() != 0; }

inline void Free() {
    ::FreeSyncDll();
    ThrowIfRaised();
}

/// The arguments of one tax payment call.
struct TaxPayment {
    int32_t toId = 0;
    std::string fnum;
    bool writePayment = true;
    bool markCancelled = false;
    double paidSum = 0, dds = 0, lihvi = 0, fallSum = 0;
    double fdate = 0;
    int32_t fid = 0;
    bool updateDocument = false;
};

/// SyncTaxInfoProc; throws RaisedError (whose text the returned ErrorText
/// carries after "Error : ") when the call raised. Returns ErrorText.
inline std::string SyncTax(const TaxPayment& p) {
    LongString fnum(p.fnum), errorText;
    ::SyncTaxInfoProc(p.toId, fnum.get(), p.writePayment, p.markCancelled, p.paidSum, p.dds, p.lihvi, p.fallSum,
                    p.fdate, p.fid, p.updateDocument, errorText.var());
    ThrowIfRaised();
    return errorText.str();
}

/// SinhTakeInfoProcbyDoc; as SyncTax.
inline std::string SyncDecree(int32_t documentId, std::string_view fnum, bool markCancelled, double paidSum,
                              double fdate) {
    LongString number(fnum), errorText;
    ::SinhTakeInfoProcbyDoc(documentId, number.get(), markCancelled, paidSum, 0, 0, 0, fdate, 0, errorText.var());
    ThrowIfRaised();
    return errorText.str();
}

}  // namespace paysync::host

#endif /* __cplusplus */

#endif /* PAYSYNC_H */
