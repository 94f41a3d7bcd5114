{ Import unit for hosts of paysync.dll, the payment synchroniser of the
  document-management database: the five procedures the library exports,
  in the register calling convention, with long strings that the host and
  the library share through borlndmm.dll (build the host with runtime
  packages, or with ShareMem first in its uses clause).

  For Delphi 7 to Delphi 2007, whose AnsiString is the library's long
  string (a reference count and a length before the characters). From
  Delphi 2009 on an AnsiString carries a code page before them as well,
  which the library neither reads nor writes: the unit refuses to compile
  there.

  InitSyncDLL opens the database (ErrorText is empty on success and starts
  with 'Error: ' otherwise); TestDB probes it; FreeSyncDll closes it, and is
  called before the library is unloaded. The two payment procedures report
  a failure in ErrorText ('Error : ' and the message) and raise it again as
  an Exception whose HelpContext is the outcome's number (the constants
  below). What each outcome leaves stored, and what to do:

    PAYSYNC_OUTCOME_DONE, _NO_ROW, _ALREADY_DONE, _NOT_DECREE (0 to 3):
      success, nothing raised; done as asked, or nothing to do.
    PAYSYNC_OUTCOME_INVALID_INPUT (10): refused, nothing written; fix the
      receipt, amount or date.
    PAYSYNC_OUTCOME_NOT_OPEN (11): refused, nothing written; InitSyncDLL
      did not succeed; call the administrator.
    PAYSYNC_OUTCOME_DECREE_FULL (12): refused, nothing written; the decree
      takes no more payments; call the administrator.
    PAYSYNC_OUTCOME_CALL_IN_CALL (13): refused, not run.
    PAYSYNC_OUTCOME_ROW_HELD (20): nothing stored; another desk holds the
      row; try again.
    PAYSYNC_OUTCOME_NOT_STORED (21): nothing stored (the connection was
      lost, or the commit refused); make the call again: it reconnects.
    PAYSYNC_OUTCOME_UNKNOWN (22): the commit's outcome is unknown, the
      payment MAY BE STORED; look at the document before taking the money
      again.
    PAYSYNC_OUTCOME_TIMED_OUT (23): nothing stored; the server did not
      answer in time; try again.
    PAYSYNC_OUTCOME_FAILED (30): any other failure, nothing stored; call
      the administrator.

  A call blocks its thread (the cash desk's UI thread, as a rule) until it
  ends: at most PAYSYNC_CALL_TIMEOUT seconds (20 when not set), the
  read-back after a lost commit included; an attach gives up after
  PAYSYNC_CONNECT_TIMEOUT seconds (10). After a lost network the next call
  connects again by itself. }
unit paysync;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ELSE}
  {$IFDEF CONDITIONALEXPRESSIONS}
    {$IF CompilerVersion >= 20}
      {$MESSAGE FATAL 'paysync.pas is for Delphi 7 to 2007: from Delphi 2009 on AnsiString has another layout than the long strings of paysync.dll'}
    {$IFEND}
  {$ENDIF}
{$ENDIF}

interface

const
  PaySyncLibrary = 'paysync.dll';

  { The outcomes of a call: E.HelpContext of the Exception a payment
    procedure raises. Stable numbers, as include/paysync.h has them. }
  PAYSYNC_OUTCOME_DONE = 0;
  PAYSYNC_OUTCOME_NO_ROW = 1;
  PAYSYNC_OUTCOME_ALREADY_DONE = 2;
  PAYSYNC_OUTCOME_NOT_DECREE = 3;
  PAYSYNC_OUTCOME_INVALID_INPUT = 10;
  PAYSYNC_OUTCOME_NOT_OPEN = 11;
  PAYSYNC_OUTCOME_DECREE_FULL = 12;
  PAYSYNC_OUTCOME_CALL_IN_CALL = 13;
  PAYSYNC_OUTCOME_ROW_HELD = 20;
  PAYSYNC_OUTCOME_NOT_STORED = 21;
  PAYSYNC_OUTCOME_UNKNOWN = 22;
  PAYSYNC_OUTCOME_TIMED_OUT = 23;
  PAYSYNC_OUTCOME_FAILED = 30;

procedure InitSyncDLL(DBName, UserName, Password: AnsiString; AppHandle: THandle;
  var ErrorText: AnsiString); register;
  external PaySyncLibrary name 'InitSyncDLL';

function TestDB: Boolean; register;
  external PaySyncLibrary name 'TestDB';

procedure FreeSyncDll; register;
  external PaySyncLibrary name 'FreeSyncDll';

{ Stores the payment of the tax row ToId (ti_toid) when WritePayment is
  True, marks it cancelled when MarkCancelled is True, and rebuilds the
  receipt list and price of its document when UpdateDocument is True. }
procedure SyncTaxInfoProc(ToId: Integer; FNum: AnsiString; WritePayment,
  MarkCancelled: Boolean; PaidSum, DDS, Lihvi, FallSum: Double;
  FDate: TDateTime; FId: Integer; UpdateDocument: Boolean;
  var ErrorText: AnsiString); register;
  external PaySyncLibrary name 'SyncTaxInfoProc';

{ Stores the payment (or with MarkCancelled its cancellation) of the penal
  decree of document DocumentId. The three Doubles and the Integer marked
  NotRead stand where SyncTaxInfoProc takes DDS, Lihvi, FallSum and FId;
  the library does not read them. }
procedure SinhTakeInfoProcbyDoc(DocumentId: Integer; FNum: AnsiString;
  MarkCancelled: Boolean; PaidSum, NotRead1, NotRead2, NotRead3: Double;
  FDate: TDateTime; NotRead4: Integer; var ErrorText: AnsiString); register;
  external PaySyncLibrary name 'SinhTakeInfoProcbyDoc';

implementation

end.
