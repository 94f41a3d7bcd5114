{ Import unit for hosts of paysync.dll, the payment synchroniser of the
  document-management database: the five procedures the library exports,
  in the register calling convention, with long strings that the host and
  the library share through borlndmm.dll (build the host with runtime
  packages, or with ShareMem first in its uses clause).

  InitSyncDLL opens the database (ErrorText is empty on success and starts
  with 'Error: ' otherwise); TestDB probes it; FreeSyncDll closes it, and is
  called before the library is unloaded. The two payment procedures report
  a failure in ErrorText ('Error : ' and the message) and raise it again as
  an Exception. }
unit paysync;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
  PaySyncLibrary = 'paysync.dll';

procedure InitSyncDLL(DBName, UserName, Password: string; AppHandle: THandle;
  var ErrorText: string); register;
  external PaySyncLibrary name 'InitSyncDLL';

function TestDB: Boolean; register;
  external PaySyncLibrary name 'TestDB';

procedure FreeSyncDll; register;
  external PaySyncLibrary name 'FreeSyncDll';

{ Stores the payment of the tax row ToId (ti_toid) when WritePayment is
  True, marks it cancelled when MarkCancelled is True, and rebuilds the
  receipt list and price of its document when UpdateDocument is True. }
procedure SyncTaxInfoProc(ToId: Integer; FNum: string; WritePayment,
  MarkCancelled: Boolean; PaidSum, DDS, Lihvi, FallSum: Double;
  FDate: TDateTime; FId: Integer; UpdateDocument: Boolean;
  var ErrorText: string); register;
  external PaySyncLibrary name 'SyncTaxInfoProc';

{ Stores the payment (or with MarkCancelled its cancellation) of the penal
  decree of document DocumentId. The three Doubles and the Integer marked
  NotRead stand where SyncTaxInfoProc takes DDS, Lihvi, FallSum and FId;
  the library does not read them. }
procedure SinhTakeInfoProcbyDoc(DocumentId: Integer; FNum: string;
  MarkCancelled: Boolean; PaidSum, NotRead1, NotRead2, NotRead3: Double;
  FDate: TDateTime; NotRead4: Integer; var ErrorText: string); register;
  external PaySyncLibrary name 'SinhTakeInfoProcbyDoc';

implementation

end.
