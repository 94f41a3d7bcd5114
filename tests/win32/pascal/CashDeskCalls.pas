{ The calls of a cash desk through include/paysync.pas, one per procedure,
  with the host's own types: compiling them checks the type and the kind
  (value or var) of every parameter of the import unit. }
program CashDeskCalls;

{$MODE DELPHI}

uses
  SysUtils, paysync;

var
  DBName, ErrorText: AnsiString;
  Ready: Boolean;
begin
  DBName := '127.0.0.1/3050:/srv/dms/dms.fdb';
  InitSyncDLL(DBName, 'CASHDESK', 'secret', THandle(0), ErrorText);
  Ready := (ErrorText = '') and TestDB;
  if Ready then
  try
    SyncTaxInfoProc(101, '0012345', True, False, 120.0, 20.0, 1.5, 121.5,
      EncodeDate(2025, 12, 19), 4711, True, ErrorText);
    SinhTakeInfoProcbyDoc(2001, '778', False, 12.5, 0, 0, 0,
      EncodeDate(2025, 12, 19), 0, ErrorText);
  except
    on E: Exception do
      case E.HelpContext of
        PAYSYNC_OUTCOME_UNKNOWN: ErrorText := 'look before paying again: ' + E.Message;
        PAYSYNC_OUTCOME_ROW_HELD, PAYSYNC_OUTCOME_NOT_STORED, PAYSYNC_OUTCOME_TIMED_OUT:
          ErrorText := 'try again: ' + E.Message;
      else
        ErrorText := E.Message;
      end;
  end;
  FreeSyncDll;
end.
