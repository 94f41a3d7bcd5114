// A C++ host of libpaysync.so through the header's wrapper: records the
// payment of the penal decree of document 2001 (receipt 0000415, 50.00, on
// 19 December 2025) on the database named by its argument.
//
//   consumer_cpp DB    exit 0 when every call succeeded
#include <paysync.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer_cpp DB\n";
        return 2;
    }
    try {
        const std::string opened = paysync::host::Init(argv[1], "SYSDBA", "");
        if (!opened.empty()) {
            std::cerr << "consumer_cpp: InitSyncDLL: " << opened << '\n';
            return 1;
        }
        const std::string errorText = paysync::host::SyncDecree(2001, "0000415", false, 50.0, 46010.0);
        paysync::host::Free();
        if (!errorText.empty()) {
            std::cerr << "consumer_cpp: SinhTakeInfoProcbyDoc: " << errorText << '\n';
            return 1;
        }
    } catch (const paysync::host::RaisedError& e) {
        std::cerr << "consumer_cpp: the library raised: " << e.what() << '\n';
        ::FreeSyncDll();  // the connection is given back even then
        return 1;
    }
    std::cout << "libpaysync " << paysync_version() << ": penal decree 2001 paid, receipt 0000415\n";
    return 0;
}
