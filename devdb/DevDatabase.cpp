// The development-database client over the Firebird client library's
// classic calls. Every handle has an owner below that gives it back on
// every path.
#include "devdb/DevDatabase.h"

#include <ibase.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "isc/Codes.h"

namespace paysync::devdb {

namespace {

// Runs SQL texts on a Firebird database and hands rows back as strings, with no parameters bound.
// A connection's implementation owns an attachment and at most one open transaction; a query or
// cursor prepares a statement in that transaction, binds output buffers, fetches, and turns each
// column into text. Client work on an attached connection mostly passes through Bounded, which
// registers it with the process-wide TWatch so that it can be cut from another thread. Failures
// travel as EDevError, and owner objects release their handles while the exception unwinds. The
// dialect below goes with each prepare and with CREATE DATABASE.
constexpr unsigned short kDialect = 1;

// fb_interpret moves p forward through the status vector on each call and returns 0 at its end, so
// a chain of errors becomes one message with a line for each.
std::string Interpret(const ISC_STATUS* status) {
    std::string message;
    char line[1024];
    const ISC_STATUS* p = status;
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!message.empty()) message += '\n';
        message += line;
    }
    return message.empty() ? std::string("unknown client library error") : message;
}

[[noreturn]] void Raise(const ISC_STATUS* status) {
    // The first pair of the vector holds the main error: an isc_arg_gds tag, then its code. With
    // another tag in front the code is reported as 0.
    const std::intptr_t code = status[0] == isc_arg_gds ? status[1] : 0;
    // Five characters of state and the terminating zero that fb_sqlstate writes.
    char sqlState[6] = {};
    fb_sqlstate(sqlState, status);
    // "HY000" is what the client answers for a status it has no state for.
    const std::string state = std::string(sqlState) == "HY000" && code == 0 ? std::string() : std::string(sqlState);
    throw EDevError(Interpret(status), code, static_cast<int>(isc_sqlcode(status)), state);
}

// For failures found on this side: code and SQL code are both 0, which tells them from an error
// the client library reported.
[[noreturn]] void RaiseOwn(const std::string& message) { throw EDevError(message, 0, 0); }

// ---- the bounds of calls, and stopping ----

// Every call of a connection in progress, watched by one thread that cuts
// the client side of a call's attachment (fb_cancel_operation with
// fb_cancel_abort, which the client allows from another thread) once its
// bound has passed, or every call's at once when StopAll is called. The
// cut is made under the lock that ending a call takes, so no handle is cut
// after its call has ended. Made once and never destroyed: the watching
// thread lives as long as the process.
class TWatch {
public:
    // A connection's mark leaves Running once and does not return: Cut when a call outlived its
    // bound, Stopped when StopAll reached it. Whichever comes first stays, because each place that
    // sets a mark checks for Running before it.
    enum class TState { Running, Cut, Stopped };

    static TWatch& Get() {
        static TWatch* watch = new TWatch;
        return *watch;
    }

    /// A call on db begins (seconds 0: unbounded); EDevStopped after StopAll.
    /// mark is the connection's: set when the watch cuts it, it stays so
    /// (a cut connection fails in later calls too).
    std::uint64_t Begin(isc_db_handle db, int seconds, TState* mark) {
        // One lock covers the stop flag, the call table and the marks, so a call either registers
        // before StopAll and is cut by it, or comes later and is refused here.
        std::unique_lock lock(fmutex);
        if (fstopped) {
            // Cut too, so that what the connection's owners still do on
            // their way out (free a statement, roll back, detach) does not
            // wait for the server either.
            if (db != 0 && *mark == TState::Running) {
                *mark = TState::Stopped;
                Cut(db);
            }
            throw EDevStopped("stopped: no more calls to the server are made", 0, 0);
        }
        const std::uint64_t id = fnext++;
        // An unbounded call is entered too, with Bounded false: the watching thread passes over
        // it, but StopAll can still cut it.
        TCall call{db, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), seconds > 0, mark};
        fcalls.emplace(id, call);
        if (seconds > 0) {
            // The thread starts with the first bounded call. It blocks on fmutex until this method
            // lets go of the lock, by which time the new call is in the table.
            if (!fthread) {
                std::thread([this] { Run(); }).detach();
                fthread = true;
            }
            // The thread may be sleeping towards a later due time, or with none at all; waking it
            // makes it work out the nearest one again.
            fwake.notify_one();
        }
        return id;
    }

    /// The call has ended; how its connection stands (Cut or Stopped when
    /// the watch has cut it, in this call or before).
    TState End(std::uint64_t id) noexcept {
        std::lock_guard lock(fmutex);
        const auto it = fcalls.find(id);
        if (it == fcalls.end()) return TState::Running;
        // Read through the connection's mark and not kept per call, so a call that began after the
        // cut also learns why it failed. The mark must therefore outlive the entry.
        const TState state = *it->second.Mark;
        fcalls.erase(it);
        return state;
    }

    void StopAll() noexcept {
        std::lock_guard lock(fmutex);
        // Nothing sets this back to false: after StopAll, each later Begin in the process throws.
        fstopped = true;
        for (auto& [id, call] : fcalls) {
            // Skips a connection that is cut already, which also keeps a timeout from being
            // reported as a stop.
            if (*call.Mark != TState::Running) continue;
            *call.Mark = TState::Stopped;
            Cut(call.Db);
        }
    }

private:
    struct TCall {
        isc_db_handle Db;
        std::chrono::steady_clock::time_point Due;
        bool Bounded;
        // Points at the connection's state, or at a local one while a connection is being
        // destroyed or a database dropped; not owned.
        TState* Mark;
    };

    // Called with fmutex held by Begin, StopAll and Run, after the mark is set, so End cannot
    // return between the mark and the cut.
    static void Cut(isc_db_handle db) noexcept {
        ISC_STATUS_ARRAY status;
        fb_cancel_operation(status, &db, fb_cancel_abort);
    }

    // Each pass cuts what is overdue and finds the nearest due time among the rest. With calls due
    // in 5 and 9 seconds it sleeps 5, cuts the first if it still runs, then sleeps towards the
    // second. An early or needless wake-up does no harm, since the table is examined afresh; both
    // waits release the lock so that calls can begin and end.
    [[noreturn]] void Run() {
        std::unique_lock lock(fmutex);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> next;
            for (auto& [id, call] : fcalls) {
                // A call whose mark has left Running no longer counts, or its past due time would
                // keep the loop spinning until the call ended.
                if (!call.Bounded || *call.Mark != TState::Running) continue;
                if (call.Due <= now) {
                    *call.Mark = TState::Cut;
                    Cut(call.Db);
                } else if (!next || call.Due < *next) {
                    next = call.Due;
                }
            }
            if (next)
                fwake.wait_until(lock, *next);
            else
                fwake.wait(lock);
        }
    }

    std::mutex fmutex;
    std::condition_variable fwake;
    std::map<std::uint64_t, TCall> fcalls;
    std::uint64_t fnext = 1;
    bool fstopped = false;
    bool fthread = false;
};

// One call of a connection under its bound. A failure of the call is
// turned into EDevTimeout or EDevStopped when the watch cut it (Raise).
class TBoundCall {
public:
    // Begin may throw EDevStopped here. No object exists then, so the destructor does not run and
    // there is no entry to remove.
    TBoundCall(isc_db_handle db, int seconds, TWatch::TState* mark)
        : fseconds(seconds), fid(TWatch::Get().Begin(db, seconds, mark)) {}
    ~TBoundCall() { End(); }
    TBoundCall(const TBoundCall&) = delete;
    TBoundCall& operator=(const TBoundCall&) = delete;

    /// Inside a catch: rethrows the failure as the watch explains it.
    [[noreturn]] void Rethrow() {
        switch (End()) {
            case TWatch::TState::Cut:
                throw EDevTimeout("the server did not answer within " + std::to_string(fseconds) +
                                      " s, so the connection was cut",
                                  fseconds);
            case TWatch::TState::Stopped:
                throw EDevStopped("stopped: the call to the server was cut", 0, 0);
            case TWatch::TState::Running:
                break;
        }
        throw;
    }

private:
    TWatch::TState End() noexcept {
        // Rethrow ends the call and the destructor follows during unwinding; the flag makes the
        // second End return the remembered state.
        if (fended) return fstate;
        fended = true;
        fstate = TWatch::Get().End(fid);
        return fstate;
    }

    int fseconds;
    std::uint64_t fid;
    bool fended = false;
    TWatch::TState fstate = TWatch::TState::Running;
};

// f() as one bounded call on db; mark is the connection's (TWatch::Begin).
template <class F>
auto Bounded(isc_db_handle db, int seconds, TWatch::TState* mark, F&& f) {
    // Stands outside the try, so a refusal by Begin reaches the caller unchanged.
    TBoundCall call(db, seconds, mark);
    try {
        return f();
    } catch (const EDevError&) {
        call.Rethrow();
    }
}

// Owns the attachment handle, where 0 means none. Moving leaves 0 behind, so the temporary
// assigned in TDevConnection's constructor detaches nothing when it goes.
class TAttachment {
public:
    TAttachment() = default;
    TAttachment(const std::string& name, const TLogin& login) {
        // The parameter block is a version byte followed by entries of tag, length byte and value;
        // a user name of 6 characters thus adds 8 bytes.
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        auto add = [&dpb](int tag, const std::string& value) {
            // The length has a single byte, so a longer value would be cut to its low 8 bits and
            // shift each entry after it.
            if (value.size() > 255) RaiseOwn("connection parameter longer than 255 bytes");
            dpb += static_cast<char>(tag);
            dpb += static_cast<char>(value.size());
            dpb += value;
        };
        add(isc_dpb_user_name, login.User);
        if (!login.Password.empty()) add(isc_dpb_password, login.Password);
        if (!login.Charset.empty()) add(isc_dpb_lc_ctype, login.Charset);
        if (login.ConnectTimeout > 0) {
            dpb += static_cast<char>(isc_dpb_connect_timeout);
            dpb += static_cast<char>(4);
            // Four bytes, lowest first, whatever the machine's byte order: 258 goes out as 2, 1,
            // 0, 0.
            for (int shift = 0; shift < 32; shift += 8)
                dpb += static_cast<char>((static_cast<unsigned>(login.ConnectTimeout) >> shift) & 0xFF);
        }
        // Both lengths are passed as a signed short, whose largest value is 32767.
        if (name.size() > 32767 || dpb.size() > 32767) RaiseOwn("database name too long");
        ISC_STATUS_ARRAY status;
        if (isc_attach_database(status, static_cast<short>(name.size()), name.c_str(), &fhandle,
                                static_cast<short>(dpb.size()), dpb.data()))
            Raise(status);
    }
    ~TAttachment() { Detach(); }
    TAttachment(TAttachment&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)) {}
    TAttachment& operator=(TAttachment&& other) noexcept {
        if (this != &other) {
            Detach();
            fhandle = std::exchange(other.fhandle, 0);
        }
        return *this;
    }
    TAttachment(const TAttachment&) = delete;
    TAttachment& operator=(const TAttachment&) = delete;

    isc_db_handle* Handle() { return &fhandle; }
    isc_db_handle Raw() const { return fhandle; }

    /// Drops the database; the handle is released by the call when it succeeds.
    void Drop() {
        ISC_STATUS_ARRAY status;
        if (isc_drop_database(status, &fhandle)) Raise(status);
        // With the handle at 0 the destructor does not detach from a database that is gone. If the
        // drop raised, the handle stays and is detached as usual.
        fhandle = 0;
    }

private:
    void Detach() noexcept {
        if (fhandle) {
            ISC_STATUS_ARRAY status;
            // A detach that fails (server gone) still releases the client's handle.
            isc_detach_database(status, &fhandle);
            fhandle = 0;
        }
    }

    isc_db_handle fhandle = 0;
};

// Owns a transaction handle. One neither committed nor rolled back is rolled back on destruction,
// so work abandoned by an exception is not kept.
class TTransaction {
public:
    TTransaction() = default;
    explicit TTransaction(isc_db_handle* db, bool readOnly = false) {
        // Read committed with record versions: a reader gets the last committed version of a row
        // instead of meeting an uncommitted change. With nowait a lock conflict fails at once and
        // does not hold the call up.
        static const char writeTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait};
        static const char readTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                       isc_tpb_rec_version, isc_tpb_nowait};
        const char* tpb = readOnly ? readTpb : writeTpb;
        const short size = static_cast<short>(readOnly ? sizeof readTpb : sizeof writeTpb);
        ISC_STATUS_ARRAY status;
        if (isc_start_transaction(status, &fhandle, 1, db, size, tpb)) Raise(status);
    }
    ~TTransaction() { Release(); }
    TTransaction(TTransaction&& other) noexcept : fhandle(std::exchange(other.fhandle, 0)) {}
    TTransaction& operator=(TTransaction&& other) noexcept {
        if (this != &other) {
            Release();
            fhandle = std::exchange(other.fhandle, 0);
        }
        return *this;
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    explicit operator bool() const { return fhandle != 0; }
    isc_tr_handle* Handle() { return &fhandle; }

    void Commit() {
        ISC_STATUS_ARRAY status;
        // A failed commit raises before the handle is cleared, so the transaction still counts as
        // open and can be rolled back by the caller or by the destructor.
        if (isc_commit_transaction(status, &fhandle)) Raise(status);
        fhandle = 0;
    }
    void Rollback() {
        ISC_STATUS_ARRAY status;
        if (isc_rollback_transaction(status, &fhandle)) Raise(status);
        fhandle = 0;
    }

private:
    void Release() noexcept {
        if (fhandle) {
            ISC_STATUS_ARRAY status;
            isc_rollback_transaction(status, &fhandle);
            fhandle = 0;
        }
    }

    isc_tr_handle fhandle = 0;
};

// Owns a statement handle; DSQL_drop frees the statement itself, where closing would end only its
// cursor.
class TStatement {
public:
    explicit TStatement(isc_db_handle* db) {
        ISC_STATUS_ARRAY status;
        if (isc_dsql_allocate_statement(status, db, &fhandle)) Raise(status);
    }
    ~TStatement() {
        if (fhandle) {
            ISC_STATUS_ARRAY status;
            isc_dsql_free_statement(status, &fhandle, DSQL_drop);
        }
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    isc_stmt_handle* Handle() { return &fhandle; }

private:
    isc_stmt_handle fhandle = 0;
};

class TBlob {
public:
    TBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id) {
        ISC_STATUS_ARRAY status;
        if (isc_open_blob2(status, db, tr, &fhandle, &id, 0, nullptr)) Raise(status);
    }
    ~TBlob() {
        if (fhandle) {
            ISC_STATUS_ARRAY status;
            isc_close_blob(status, &fhandle);
        }
    }
    TBlob(const TBlob&) = delete;
    TBlob& operator=(const TBlob&) = delete;

    // Joins the segments without marking their borders. A segment larger than the buffer arrives
    // in parts: 40000 bytes come as 32768 with isc_segment, then 7232 with 0, and isc_segstr_eof
    // ends the loop.
    std::string ReadAll() {
        std::string bytes;
        char segment[32768];
        for (;;) {
            // Reset for each read, so the append below adds nothing when the end is reported
            // without data.
            unsigned short length = 0;
            ISC_STATUS_ARRAY status;
            const ISC_STATUS rc = isc_get_segment(status, &fhandle, &length, sizeof segment, segment);
            if (rc != 0 && rc != isc_segment && rc != isc_segstr_eof) Raise(status);
            bytes.append(segment, length);
            if (rc == isc_segstr_eof) return bytes;
        }
    }

private:
    isc_blob_handle fhandle = 0;
};

/// A descriptor area with room for its columns and their buffers.
class TOutput {
public:
    TOutput() { Resize(16); }

    XSQLDA* Area() { return reinterpret_cast<XSQLDA*>(farea.data()); }

    void Resize(short columns) {
        // Rounds the byte size up to whole max_align_t units, which gives the descriptor proper
        // alignment. The assignment wipes earlier column descriptions, so the statement must be
        // described again after a Resize.
        farea.assign((XSQLDA_LENGTH(columns) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t),
                     std::max_align_t{});
        Area()->version = SQLDA_VERSION1;
        Area()->sqln = columns;
    }

    /// Points every column at a buffer of its own, and asks for a null
    /// indicator on every column.
    void Bind() {
        XSQLDA* area = Area();
        fdata.assign(static_cast<std::size_t>(area->sqld), {});
        fnulls.assign(static_cast<std::size_t>(area->sqld), 0);
        for (short i = 0; i < area->sqld; ++i) {
            XSQLVAR& var = area->sqlvar[i];
            std::size_t size = static_cast<std::size_t>(var.sqllen);
            // A VARCHAR value is preceded by its two-byte length, which sqllen leaves out:
            // VARCHAR(10) in a one-byte character set needs 12 bytes.
            if ((var.sqltype & ~1) == SQL_VARYING) size += sizeof(short);
            // The extra unit covers the remainder of the division and gives even a column of
            // length 0 a buffer.
            fdata[static_cast<std::size_t>(i)].assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
            var.sqldata = reinterpret_cast<ISC_SCHAR*>(fdata[static_cast<std::size_t>(i)].data());
            var.sqlind = &fnulls[static_cast<std::size_t>(i)];
            // The lowest bit of the type says that sqlind is in use. Code that compares types has
            // to mask it off with ~1.
            var.sqltype = static_cast<short>(var.sqltype | 1);
        }
    }

private:
    std::vector<std::max_align_t> farea;
    std::vector<std::vector<std::max_align_t>> fdata;
    std::vector<short> fnulls;
};

template <typename T>
T Read(const ISC_SCHAR* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Places the decimal point by text, without going through a double: 12345 with scale -2 gives
// 123.45, and 12 with scale 2 gives 1200.
std::string ScaledText(std::int64_t value, int scale) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        digits.append(static_cast<std::size_t>(scale), '0');
    } else if (scale < 0) {
        const std::size_t places = static_cast<std::size_t>(-scale);
        // Pads until one digit is left before the point: 5 with scale -2 becomes 005, then 0.05.
        if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

template <typename T>
std::string FloatText(T value) {
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need over 320 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) RaiseOwn("a floating-point value that cannot be written");
    return std::string(buffer, result.ptr);
}

std::string DateText(const std::tm& t) {
    char buffer[32];
    // tm counts months from 0 and years from 1900, so month 2 and year 124 print as 03 and 2024.
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return buffer;
}

std::string TimeText(const std::tm& t, ISC_TIME time) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    std::string text = buffer;
    // ISC_TIME counts ten-thousandths of a second, which tm cannot hold, so the fraction comes
    // from the raw value. A remainder of 2500 gives .2500 and 5 gives .0005; a whole second gets
    // no fraction.
    if (const unsigned fraction = time % 10000; fraction != 0) {
        std::snprintf(buffer, sizeof buffer, ".%04u", fraction);
        text += buffer;
    }
    return text;
}

// Copies the current row's value out of its bound buffer, which the next fetch overwrites. Null
// becomes nullopt, so it stays distinct from an empty string.
std::optional<std::string> ColumnText(const XSQLVAR& var, isc_db_handle* db, isc_tr_handle* tr) {
    if (*var.sqlind < 0) return std::nullopt;
    const ISC_SCHAR* data = var.sqldata;
    switch (var.sqltype & ~1) {
        case SQL_TEXT:
            // CHAR comes at its full length, with the padding spaces kept.
            return std::string(data, static_cast<std::size_t>(var.sqllen));
        case SQL_VARYING:
            return std::string(data + sizeof(short), static_cast<std::size_t>(Read<unsigned short>(data)));
        case SQL_SHORT:
            return ScaledText(Read<short>(data), var.sqlscale);
        case SQL_LONG:
            return ScaledText(Read<ISC_LONG>(data), var.sqlscale);
        case SQL_INT64:
            return ScaledText(Read<ISC_INT64>(data), var.sqlscale);
        case SQL_FLOAT:
            return FloatText(Read<float>(data));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return FloatText(Read<double>(data));
        case SQL_TIMESTAMP: {
            const auto stamp = Read<ISC_TIMESTAMP>(data);
            std::tm t{};
            isc_decode_timestamp(&stamp, &t);
            return DateText(t) + " " + TimeText(t, stamp.timestamp_time);
        }
        case SQL_TYPE_DATE: {
            const auto date = Read<ISC_DATE>(data);
            std::tm t{};
            isc_decode_sql_date(&date, &t);
            return DateText(t);
        }
        case SQL_TYPE_TIME: {
            const auto time = Read<ISC_TIME>(data);
            std::tm t{};
            isc_decode_sql_time(&time, &t);
            return TimeText(t, time);
        }
        case SQL_BOOLEAN:
            return std::string(Read<FB_BOOLEAN>(data) ? "TRUE" : "FALSE");
        case SQL_BLOB:
            // The row holds only the blob's id; the contents take further client calls and need
            // the transaction still open.
            return TBlob(db, tr, Read<ISC_QUAD>(data)).ReadAll();
        case SQL_NULL:
            return std::nullopt;
        default:
            RaiseOwn("column " + std::string(var.aliasname, static_cast<std::size_t>(var.aliasname_length)) +
                     " has a type this client does not read (" + std::to_string(var.sqltype & ~1) + ")");
    }
}

int StatementType(isc_stmt_handle* stmt) {
    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16];
    ISC_STATUS_ARRAY status;
    if (isc_dsql_sql_info(status, stmt, sizeof items, items, sizeof buffer, buffer)) Raise(status);
    if (buffer[0] != isc_info_sql_stmt_type) RaiseOwn("the server did not tell the statement type");
    // The reply is the item code, a two-byte length and the value, lowest byte first;
    // isc_vax_integer reads that order on any machine. A length of 4 puts the value in bytes 3 to
    // 6.
    const short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
    return static_cast<int>(isc_vax_integer(buffer + 3, length));
}

/// One prepared statement with its output area bound.
class TPrepared {
public:
    // Keeps pointers to the caller's handles, which must stay in place while this object is used.
    // If a step raises, the members built so far are destroyed and the statement is dropped.
    TPrepared(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql) : fdb(db), ftr(tr), fstmt(db) {
        // The length is handed over as an unsigned short below, so the text is checked before that
        // cast.
        if (sql.size() > static_cast<std::size_t>(isc::MaxStatementLength))
            RaiseOwn("statement longer than " + std::to_string(isc::MaxStatementLength) + " bytes");
        ISC_STATUS_ARRAY status;
        if (isc_dsql_prepare(status, tr, fstmt.Handle(), static_cast<unsigned short>(sql.size()), sql.c_str(),
                             kDialect, foutput.Area()))
            Raise(status);
        // sqld is the number of columns there are, sqln the number there is room for. A select of
        // 20 columns overflows the initial 16, so the area grows to 20 and is described anew.
        if (foutput.Area()->sqld > foutput.Area()->sqln) {
            foutput.Resize(foutput.Area()->sqld);
            if (isc_dsql_describe(status, fstmt.Handle(), 1, foutput.Area())) Raise(status);
        }
        foutput.Bind();
        ftype = StatementType(fstmt.Handle());
    }

    bool IsSelect() const { return ftype == isc_info_sql_stmt_select || ftype == isc_info_sql_stmt_select_for_upd; }
    XSQLDA* Area() { return foutput.Area(); }

    void Open() {
        ISC_STATUS_ARRAY status;
        // For a SELECT this opens the cursor; for a statement without output it does the whole
        // work. The null argument means that no input values are supplied.
        if (isc_dsql_execute(status, ftr, fstmt.Handle(), 1, nullptr)) Raise(status);
    }
    void ExecuteInto() {
        ISC_STATUS_ARRAY status;
        // Puts the single output row straight into the bound buffers, with no cursor and so no
        // Next before Take.
        if (isc_dsql_execute2(status, ftr, fstmt.Handle(), 1, nullptr, Area())) Raise(status);
    }
    /// The next row of an open SELECT; false after the last.
    bool Next() {
        ISC_STATUS_ARRAY status;
        const ISC_STATUS rc = isc_dsql_fetch(status, fstmt.Handle(), 1, Area());
        // 100 is the fetch's answer for no more rows, not an error.
        if (rc == 100) return false;
        if (rc != 0) Raise(status);
        return true;
    }
    void Take(TRow& row) {
        XSQLDA* area = Area();
        // Sets the size each time because Run moves the row away after each Take; each element is
        // then overwritten.
        row.resize(static_cast<std::size_t>(area->sqld));
        for (short i = 0; i < area->sqld; ++i) row[static_cast<std::size_t>(i)] = ColumnText(area->sqlvar[i], fdb, ftr);
    }

private:
    isc_db_handle* fdb;
    isc_tr_handle* ftr;
    TStatement fstmt;
    TOutput foutput;
    int ftype = 0;
};

/// Runs one statement in tr and returns the rows it gives (none for most
/// statements but SELECT, EXECUTE PROCEDURE and RETURNING).
TRows Run(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql) {
    TPrepared stmt(db, tr, sql);
    TRows rows;
    TRow row;
    if (stmt.IsSelect()) {
        stmt.Open();
        while (stmt.Next()) {
            stmt.Take(row);
            rows.push_back(std::move(row));
        }
    } else if (stmt.Area()->sqld > 0) {
        stmt.ExecuteInto();
        stmt.Take(row);
        rows.push_back(std::move(row));
    } else {
        stmt.Open();
    }
    return rows;
}

}  // namespace

struct TDevConnection::TImpl {
    // Declared before the transaction so that it is destroyed after it: the rollback needs the
    // attachment still there.
    TAttachment fdb;
    TTransaction ftr;
    // In seconds, 0 for no bound. It stays 0 until the constructor has attached.
    int fcallTimeout = 0;
    TWatch::TState fcut = TWatch::TState::Running;  // guarded by the watch's lock

    // f() as one call under the connection's bound.
    template <class F>
    auto Call(F&& f) {
        return Bounded(fdb.Raw(), fcallTimeout, &fcut, std::forward<F>(f));
    }
};

TDevConnection::TDevConnection(const std::string& name, const TLogin& login)
    : fimpl(std::make_unique<TImpl>()) {
    // No handle exists before the attach, so the watch cannot cut it; this empty call only checks
    // for an earlier StopAll. A stop that arrives during the attach is noticed by the next call.
    TWatch::Get().End(TWatch::Get().Begin(0, 0, &fimpl->fcut));  // refused at once once stopped
    fimpl->fdb = TAttachment(name, login);
    fimpl->fcallTimeout = login.CallTimeout;
}

TDevConnection::~TDevConnection() {
    if (!fimpl) return;
    // The rollback and detach wait no longer than a call may; once cut,
    // the client releases the handles without the server.
    try {
        // Ending the call reads the mark after fimpl is gone, so it has to be a local declared
        // before the call.
        TWatch::TState mark = TWatch::TState::Running;  // not the connection's: it goes with fimpl
        TBoundCall call(fimpl->fdb.Raw(), fimpl->fcallTimeout, &mark);
        fimpl.reset();
    } catch (...) {
        fimpl.reset();  // stopped: released as they are
    }
}

TDevConnection::TDevConnection(TDevConnection&&) noexcept = default;
// The implementation stays at its place on the heap when a connection is moved, so a cursor's
// reference and the watch's pointer to the mark remain valid.
TDevConnection& TDevConnection::operator=(TDevConnection&&) noexcept = default;

void TDevConnection::Execute(const std::string& sql) { Query(sql); }

TRows TDevConnection::Query(const std::string& sql) {
    return fimpl->Call([&] {
        // In an open transaction the work is left for the caller to commit or roll back, also
        // after a failure. Otherwise the statement gets a transaction of its own, committed before
        // the rows are returned and rolled back if anything raises.
        if (fimpl->ftr) return Run(fimpl->fdb.Handle(), fimpl->ftr.Handle(), sql);
        TTransaction tr(fimpl->fdb.Handle());
        TRows rows = Run(fimpl->fdb.Handle(), tr.Handle(), sql);
        tr.Commit();
        return rows;
    });
}

void TDevConnection::Begin() {
    // Without this check the assignment below would silently roll back the open transaction.
    if (fimpl->ftr) RaiseOwn("a transaction is open already");
    fimpl->Call([&] { fimpl->ftr = TTransaction(fimpl->fdb.Handle()); });
}

void TDevConnection::Commit() {
    if (!fimpl->ftr) RaiseOwn("no transaction is open");
    fimpl->Call([&] { fimpl->ftr.Commit(); });
}

void TDevConnection::Rollback() {
    if (!fimpl->ftr) RaiseOwn("no transaction is open");
    fimpl->Call([&] { fimpl->ftr.Rollback(); });
}

void TDevConnection::BeginReadOnly() {
    if (fimpl->ftr) RaiseOwn("a transaction is open already");
    fimpl->Call([&] { fimpl->ftr = TTransaction(fimpl->fdb.Handle(), true); });
}

// Refers to the connection's implementation and its handles, so a cursor must not be used after
// the connection is destroyed or its transaction ended.
struct TDevCursor::TImpl {
    TImpl(TDevConnection::TImpl& connection, const std::string& sql)
        : fconnection(connection), fstmt(connection.fdb.Handle(), connection.ftr.Handle(), sql) {}
    TDevConnection::TImpl& fconnection;
    TPrepared fstmt;
    bool fended = false;  // the client refuses a fetch after the last row
};

TDevCursor::TDevCursor(TDevConnection& connection, const std::string& sql) {
    TDevConnection::TImpl& c = *connection.fimpl;
    if (!c.ftr) RaiseOwn("a cursor needs an open transaction");
    c.Call([&] {
        fimpl = std::make_unique<TImpl>(c, sql);
        // Raised after the preparation, since only then is the statement type known; fimpl is
        // destroyed as the constructor unwinds, which drops the statement.
        if (!fimpl->fstmt.IsSelect()) RaiseOwn("a cursor reads a SELECT only");
        fimpl->fstmt.Open();
    });
}

TDevCursor::~TDevCursor() = default;

bool TDevCursor::Fetch(TRow& row) {
    if (fimpl->fended) return false;
    // Each fetch, with the blobs of its row, has the full bound to itself, whereas Query has one
    // bound for the entire result.
    return fimpl->fconnection.Call([&] {
        if (!fimpl->fstmt.Next()) {
            fimpl->fended = true;
            return false;
        }
        fimpl->fstmt.Take(row);
        return true;
    });
}

std::size_t TDevCursor::Columns() const { return static_cast<std::size_t>(fimpl->fstmt.Area()->sqld); }

bool TDevConnection::InTransaction() const { return static_cast<bool>(fimpl->ftr); }

// Doubles each quote inside the text, so O'Neil becomes 'O''Neil'.
std::string Literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

void CreateDatabase(const std::string& name, const TLogin& login) {
    std::string sql = "CREATE DATABASE " + Literal(name) + " USER " + Literal(login.User);
    if (!login.Password.empty()) sql += " PASSWORD " + Literal(login.Password);
    sql += " DEFAULT CHARACTER SET WIN1251";
    // The statement fills this handle with an attachment to the new database, and the destructor
    // detaches it on return.
    TAttachment db;
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY status;
    // Both handles go in as 0, since CREATE DATABASE needs neither an attachment nor a transaction
    // beforehand. Length 0 tells the client that the text ends at its zero byte.
    if (isc_dsql_execute_immediate(status, db.Handle(), &tr, 0, sql.c_str(), kDialect, nullptr)) Raise(status);
}

void DropDatabase(const std::string& name, const TLogin& login) {
    // Declared before the attachment and the bounded call, because the watch writes to it while
    // the drop is in progress.
    TWatch::TState mark = TWatch::TState::Running;
    TWatch::Get().End(TWatch::Get().Begin(0, 0, &mark));  // refused at once once stopped
    TAttachment db(name, login);
    Bounded(db.Raw(), login.CallTimeout, &mark, [&db] { db.Drop(); });
}

void StopAll() noexcept { TWatch::Get().StopAll(); }

}  // namespace paysync::devdb
