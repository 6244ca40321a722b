program names_test;
{ Sorbel.pas's name helpers, run here against standin.c: the names and ids come back as
  the library wrote them, non-ASCII and of the longest length alike, and a failing call
  raises ESorbelError. Prints one line per case and "N passed, N failed" last. }
{$MODE DELPHI}{$CODEPAGE UTF8}
{ cthreads: the C runtime's start-up, which a program that loads a C shared library here
  needs to end clean. }
uses {$IFDEF UNIX}cthreads,{$ENDIF} SysUtils, Sorbel;

var
  Passed, Failed: Integer;

procedure Report(const Name: string; Held: Boolean; const Detail: UnicodeString);
begin
  if Held then begin
    Inc(Passed);
    WriteLn('[  OK  ] ', Name);
  end else begin
    Inc(Failed);
    WriteLn('[ FAIL ] ', Name);
    WriteLn('    got "', UTF8Encode(Detail), '"');
  end;
end;

function Repeated(Letter: WideChar): UnicodeString;
var
  I: Integer;
begin
  SetLength(Result, SORBEL_NAME_CHARS - 1);
  for I := 1 to SORBEL_NAME_CHARS - 1 do Result[I] := Letter;
end;

var
  InterfaceName, Description, Id: UnicodeString;
  Raised: Boolean;
begin
  Passed := 0;
  Failed := 0;
  SorbelEndpointNames(0, InterfaceName, Description);
  Report('a description beyond the code page comes back whole: LG TV + U+1F4FA',
    Description = UnicodeString('LG TV ') + WideChar($D83D) + WideChar($DCFA), Description);
  Report('an interface name with U+00F6 comes back whole: Kopfhörer',
    InterfaceName = UnicodeString('Kopfh') + WideChar($F6) + UnicodeString('rer'), InterfaceName);
  Id := SorbelEndpointId(0);
  Report('an id with U+00FC comes back whole', Id = UnicodeString('{0.0.0.00}.{') + WideChar($FC) + UnicodeString('}'), Id);
  SorbelEndpointNames(1, InterfaceName, Description);
  Report('names of SORBEL_NAME_CHARS - 1 characters come back whole',
    (InterfaceName = Repeated('n')) and (Description = Repeated('d')), IntToStr(Length(Description)));
  Id := SorbelEndpointId(1);
  Report('an id of SORBEL_NAME_CHARS - 1 characters comes back whole', Id = Repeated('i'), IntToStr(Length(Id)));
  Raised := False;
  try
    SorbelEndpointNames(7, InterfaceName, Description);
  except
    on E: ESorbelError do Raised := E.ResultCode = SORBEL_RESULT_BAD_ARGUMENT;
  end;
  Report('an index beyond the list raises ESorbelError BAD_ARGUMENT', Raised, '');
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then Halt(1);
end.
