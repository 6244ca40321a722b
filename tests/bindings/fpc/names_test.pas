program names_test;
{ Sorbel.pas's name helpers, render and capture, run here against standin.c: the names and
  ids come back as the library wrote them, non-ASCII and of the longest length alike, and a failing call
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
  SorbelCaptureEndpointNames(0, InterfaceName, Description);
  Report('a capture description beyond the code page comes back whole: Headset-Mikrofon + U+1F3A7',
    Description = UnicodeString('Headset-Mikrofon ') + WideChar($D83C) + WideChar($DFA7), Description);
  Report('a capture interface name with U+00F6 comes back whole: Kopfhörer-Mikro',
    InterfaceName = UnicodeString('Kopfh') + WideChar($F6) + UnicodeString('rer-Mikro'), InterfaceName);
  Id := SorbelCaptureEndpointId(0);
  Report('a capture id with U+00E9 comes back whole', Id = UnicodeString('{0.0.1.00}.{') + WideChar($E9) + UnicodeString('}'), Id);
  SorbelCaptureEndpointNames(1, InterfaceName, Description);
  Report('capture names of SORBEL_NAME_CHARS - 1 characters come back whole',
    (InterfaceName = Repeated('N')) and (Description = Repeated('D')), IntToStr(Length(Description)));
  Id := SorbelCaptureEndpointId(1);
  Report('a capture id of SORBEL_NAME_CHARS - 1 characters comes back whole', Id = Repeated('I'), IntToStr(Length(Id)));
  Raised := False;
  try
    SorbelCaptureEndpointNames(2, InterfaceName, Description);
  except
    on E: ESorbelError do Raised := (E.ResultCode = SORBEL_RESULT_BAD_ARGUMENT) and (E.FunctionName = 'GetCaptureEndPointName');
  end;
  Report('a capture index beyond the list raises ESorbelError BAD_ARGUMENT from GetCaptureEndPointName', Raised, '');
  Raised := False;
  try
    SorbelCaptureEndpointId(-1);
  except
    on E: EArgumentOutOfRangeException do Raised := True;
  end;
  Report('a negative capture index is refused before the library', Raised, '');
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then Halt(1);
end.
