unit Windows;

{ The few types of Delphi's Windows unit that Sorbel.pas uses, with their Windows sizes, so
  that Free Pascal on Linux compiles the unit as Delphi would on Windows. }

{$MODE DELPHI}

interface

type
  UINT = LongWord;
  BOOL = LongBool;
  HWND = PtrUInt;

implementation

end.
