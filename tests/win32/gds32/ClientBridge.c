/* A Windows client library for the tests, built with winegcc: every entry
 * point of gds32.spec, called stdcall by paysync.dll, passes its arguments on
 * unchanged to the function of the same name in the i386 libfbclient.so.2,
 * which the Linux build calls cdecl. Status vectors, handles and XSQLDA
 * descriptors have one layout on i386 Linux and Win32, and every argument
 * is one 32-bit stack slot, so no argument needs converting. */
#include <stdint.h>

#include <windef.h>

typedef uint32_t W;

#define BRIDGE_PARAMS_1 W a
#define BRIDGE_PARAMS_2 W a, W b
#define BRIDGE_PARAMS_3 W a, W b, W c
#define BRIDGE_PARAMS_4 W a, W b, W c, W d
#define BRIDGE_PARAMS_5 W a, W b, W c, W d, W e
#define BRIDGE_PARAMS_6 W a, W b, W c, W d, W e, W f
#define BRIDGE_PARAMS_7 W a, W b, W c, W d, W e, W f, W g
#define BRIDGE_PARAMS_8 W a, W b, W c, W d, W e, W f, W g, W h
#define BRIDGE_ARGS_1 a
#define BRIDGE_ARGS_2 a, b
#define BRIDGE_ARGS_3 a, b, c
#define BRIDGE_ARGS_4 a, b, c, d
#define BRIDGE_ARGS_5 a, b, c, d, e
#define BRIDGE_ARGS_6 a, b, c, d, e, f
#define BRIDGE_ARGS_7 a, b, c, d, e, f, g
#define BRIDGE_ARGS_8 a, b, c, d, e, f, g, h

/* The client function with cdecl linkage, and its stdcall wrapper. */
#define BRIDGE(wrapper, client, n)                                  \
    extern W __attribute__((__cdecl__)) client(BRIDGE_PARAMS_##n);      \
    W WINAPI wrapper(BRIDGE_PARAMS_##n) { return client(BRIDGE_ARGS_##n); }

BRIDGE(BridgeAttachDatabase, isc_attach_database, 6)
BRIDGE(BridgeDetachDatabase, isc_detach_database, 2)
BRIDGE(BridgeDatabaseInfo, isc_database_info, 6)
BRIDGE(BridgeStartMultiple, isc_start_multiple, 4)
BRIDGE(BridgeCommitTransaction, isc_commit_transaction, 2)
BRIDGE(BridgeCommitRetaining, isc_commit_retaining, 2)
BRIDGE(BridgeRollbackTransaction, isc_rollback_transaction, 2)
BRIDGE(BridgeRollbackRetaining, isc_rollback_retaining, 2)
BRIDGE(BridgeDsqlAllocateStatement, isc_dsql_allocate_statement, 3)
BRIDGE(BridgeDsqlPrepare, isc_dsql_prepare, 7)
BRIDGE(BridgeDsqlDescribe, isc_dsql_describe, 4)
BRIDGE(BridgeDsqlDescribeBind, isc_dsql_describe_bind, 4)
BRIDGE(BridgeDsqlSqlInfo, isc_dsql_sql_info, 6)
BRIDGE(BridgeDsqlExecute, isc_dsql_execute, 5)
BRIDGE(BridgeDsqlExecute2, isc_dsql_execute2, 6)
BRIDGE(BridgeDsqlFetch, isc_dsql_fetch, 4)
BRIDGE(BridgeDsqlFreeStatement, isc_dsql_free_statement, 3)
BRIDGE(BridgeDsqlExecuteImmediate, isc_dsql_execute_immediate, 7)
BRIDGE(BridgeDsqlExecImmed2, isc_dsql_exec_immed2, 8)
BRIDGE(BridgeOpenBlob2, isc_open_blob2, 7)
BRIDGE(BridgeCreateBlob2, isc_create_blob2, 7)
BRIDGE(BridgeGetSegment, isc_get_segment, 5)
BRIDGE(BridgePutSegment, isc_put_segment, 4)
BRIDGE(BridgeCloseBlob, isc_close_blob, 2)
BRIDGE(BridgeCancelBlob, isc_cancel_blob, 2)
BRIDGE(BridgeSqlcode, isc_sqlcode, 1)
BRIDGE(BridgeCancelOperation, fb_cancel_operation, 3)
BRIDGE(BridgeInterpret, fb_interpret, 3)
BRIDGE(BridgeInterprete, isc_interprete, 2)
