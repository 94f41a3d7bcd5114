// Blobs read and written in segments of at most 32 KiB.
#include "dbman/ibx/Blobs.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "dbman/ibx/IBError.h"

namespace paysync::ibx::internal {

namespace {

// Owns one blob handle while it is read or written.
class TBlobHandle {
public:
    // No handle is held until Ptr() hands the client the address to fill. Copying is deleted
    // because two owners would cancel the same blob twice.
    TBlobHandle() noexcept = default;
    TBlobHandle(const TBlobHandle&) = delete;
    TBlobHandle& operator=(const TBlobHandle&) = delete;
    ~TBlobHandle() {
        if (fhandle) {
            ISC_STATUS_ARRAY status = {};
            Loaded().cancel_blob(status, &fhandle);
        }
    }
    isc_blob_handle* Ptr() noexcept { return &fhandle; }
    void Close() {
        ISC_STATUS_ARRAY status = {};
        Loaded().close_blob(status, &fhandle);
        CheckStatus(status);
        // Cleared after the check, so a close that fails leaves the handle to the destructor,
        // which cancels the blob.
        fhandle = 0;
    }

private:
    isc_blob_handle fhandle = 0;
};

}  // namespace

AnsiString ReadBlob(uintptr_t rawDb, uintptr_t rawTr, ISC_QUAD id) {
    const TClientEntryPoints& api = Loaded();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(rawDb);
    isc_tr_handle tr = ToHandle(rawTr);
    TBlobHandle blob;
    api.open_blob2(status, &db, &tr, blob.Ptr(), &id, 0, nullptr);
    CheckStatus(status);
    std::string data;
    char segment[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = api.get_segment(status, blob.Ptr(), &got, sizeof segment, segment);
        // isc_segment means that the buffer took part of a segment and the next call goes on with
        // the rest. A stored segment of 40000 bytes arrives as 32768 with isc_segment, then 7232
        // with 0; both pieces are appended.
        if (rc == isc_segstr_eof) break;
        if (rc != 0 && rc != isc_segment) CheckStatus(status);
        data.append(segment, got);
    }
    blob.Close();
    return AnsiString(data);
}

ISC_QUAD WriteBlob(uintptr_t rawDb, uintptr_t rawTr, const AnsiString& text) {
    const TClientEntryPoints& api = Loaded();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(rawDb);
    isc_tr_handle tr = ToHandle(rawTr);
    ISC_QUAD id = {};
    TBlobHandle blob;
    api.create_blob2(status, &db, &tr, blob.Ptr(), &id, 0, nullptr);
    CheckStatus(status);
    const std::string_view all = text.View();
    for (size_t pos = 0; pos < all.size(); pos += 32768) {
        // 70000 bytes go out as 32768, 32768 and 4464; each piece fits the unsigned short length.
        // An empty text skips the loop and still gives the id of a valid, empty blob.
        const size_t n = std::min<size_t>(32768, all.size() - pos);
        api.put_segment(status, blob.Ptr(), static_cast<unsigned short>(n), all.data() + pos);
        CheckStatus(status);
    }
    blob.Close();
    return id;
}

}  // namespace paysync::ibx::internal
