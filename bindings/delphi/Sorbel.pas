unit Sorbel;

{ Sorbel.dll for Delphi (and Free Pascal in Delphi mode): the exports at their ordinals, the
  constants of Sorbel.h, and thin helpers that turn result codes into ESorbelError and the
  name buffers into UnicodeStrings (in Free Pascal's Delphi mode `string` is 8-bit and
  would lose what the system's code page lacks). 32-bit and 64-bit alike: HWND, UINT and BOOL are the Windows
  unit's, and TGUID goes by value (not const, which may pass it by reference). The messages
  come to a window of the host's: AllocateHWnd (Classes) gives one; see README.md. }

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

uses Windows, SysUtils;

const
  SorbelDll = 'Sorbel.dll';
  SORBEL_VERSION_MAJOR = 1;
  SORBEL_VERSION_MINOR = 0;
  SORBEL_VERSION_PATCH = 0;
  SORBEL_RESULT_OK = 0;
  SORBEL_RESULT_ALREADY = 1;
  SORBEL_RESULT_FAILED = $10;
  SORBEL_RESULT_BAD_ARGUMENT = $11;
  SORBEL_RESULT_NO_MEMORY = $12;
  SORBEL_RESULT_NOT_READY = $1001;
  SORBEL_RESULT_NO_ENUMERATOR = $1002;
  SORBEL_RESULT_ENUM_FAILED = $1004;
  SORBEL_RESULT_NO_DEVICE = $1005;
  SORBEL_RESULT_NO_ENDPOINT_VOLUME = $1006;
  SORBEL_RESULT_REGISTER_FAILED = $1007;
  SORBEL_RESULT_APP_MODE_OFF = $1008;
  SORBEL_APP_VOLUME_LINKED = 0;
  SORBEL_APP_VOLUME_SEPARATE = 1;
  SORBEL_DEFAULT_NOTIFY_MESSAGE = 977;
  SORBEL_NAME_CHARS = 512;
  SORBEL_ENDPOINTS_CHANGED = 1;
  SORBEL_DEFAULT_CHANGED = 2;
  SORBEL_BOUND_ENDPOINT_LOST = 3;
  SORBEL_NAMES_CHANGED = 4;
  SORBEL_CAPTURE_ENDPOINTS_CHANGED = 5;
  SORBEL_CAPTURE_DEFAULT_CHANGED = 6;
  SORBEL_BOUND_CAPTURE_ENDPOINT_LOST = 7;
  SORBEL_CAPTURE_NAMES_CHANGED = 8;
  SORBEL_COMMUNICATIONS_DEFAULT_CHANGED = 9;
  SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED = 10;

function Initialize: Integer; stdcall; external SorbelDll index 1;
function Uninitialize: Integer; stdcall; external SorbelDll index 2;
function GetCountEndpoint: Integer; stdcall; external SorbelDll index 3;
function GetDefaultEndpointIndex: Integer; stdcall; external SorbelDll index 4;
function GetEndPointName(index: UINT; interfaceName: PWideChar; deviceDesc: PWideChar): Integer; stdcall; external SorbelDll index 5;
function InitializeEndPoint(index: UINT; appVolumeMode: Integer; window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 6;
function UninitializeEndPoint: Integer; stdcall; external SorbelDll index 7;
function SetNotifyParam(window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 8;
function ResetNotifyParam: Integer; stdcall; external SorbelDll index 9;
function SetMainMute(mute: BOOL): Integer; stdcall; external SorbelDll index 10;
function GetMainMute(out mute: BOOL): Integer; stdcall; external SorbelDll index 11;
function SetMainVolume(volume: UINT): Integer; stdcall; external SorbelDll index 12;
function GetMainVolume(out volume: UINT): Integer; stdcall; external SorbelDll index 13;
function SetNotifyGUID(guid: TGUID): Integer; stdcall; external SorbelDll index 14;
function SetAppMute(mute: BOOL): Integer; stdcall; external SorbelDll index 15;
function GetAppMute(out mute: BOOL): Integer; stdcall; external SorbelDll index 16;
function SetAppVolume(volume: UINT): Integer; stdcall; external SorbelDll index 17;
function GetAppVolume(out volume: UINT): Integer; stdcall; external SorbelDll index 18;
function SetNotifyParamForApp(window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 19;
function ResetNotifyParamForApp: Integer; stdcall; external SorbelDll index 20;
function SetNotifyParamForEndpoints(window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 21;
function RefreshEndpoints: Integer; stdcall; external SorbelDll index 22;
function GetBoundEndpointIndex: Integer; stdcall; external SorbelDll index 23;
function GetEndPointId(index: UINT; id: PWideChar): Integer; stdcall; external SorbelDll index 24;
function GetCountCaptureEndpoint: Integer; stdcall; external SorbelDll index 25;
function GetCaptureEndPointName(index: UINT; interfaceName: PWideChar; deviceDesc: PWideChar): Integer; stdcall; external SorbelDll index 26;
function GetCaptureEndPointId(index: UINT; id: PWideChar): Integer; stdcall; external SorbelDll index 27;
function GetDefaultCaptureEndpointIndex: Integer; stdcall; external SorbelDll index 28;
function GetDefaultCommunicationsEndpointIndex: Integer; stdcall; external SorbelDll index 29;
function GetDefaultCommunicationsCaptureEndpointIndex: Integer; stdcall; external SorbelDll index 30;
function InitializeCaptureEndPoint(index: UINT; window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 31;
function UninitializeCaptureEndPoint: Integer; stdcall; external SorbelDll index 32;
function SetCaptureMute(mute: BOOL): Integer; stdcall; external SorbelDll index 33;
function GetCaptureMute(out mute: BOOL): Integer; stdcall; external SorbelDll index 34;
function SetCaptureVolume(volume: UINT): Integer; stdcall; external SorbelDll index 35;
function GetCaptureVolume(out volume: UINT): Integer; stdcall; external SorbelDll index 36;
function SetNotifyParamForCapture(window: HWND; message: UINT): Integer; stdcall; external SorbelDll index 37;
function ResetNotifyParamForCapture: Integer; stdcall; external SorbelDll index 38;
function GetBoundCaptureEndpointIndex: Integer; stdcall; external SorbelDll index 39;

type
  { A function of Sorbel.dll gave a result other than SORBEL_RESULT_OK. }
  ESorbelError = class(Exception)
  private
    FResultCode: Integer;
    FFunctionName: string;
  public
    constructor Create(const AFunctionName: string; AResultCode: Integer);
    property ResultCode: Integer read FResultCode;
    property FunctionName: string read FFunctionName;
  end;

{ 'OK', 'NOT_READY', ...: the result code's name without SORBEL_RESULT_. }
function SorbelResultName(ResultCode: Integer): string;
{ Raises ESorbelError unless ResultCode is SORBEL_RESULT_OK. }
procedure SorbelCheck(const FunctionName: string; ResultCode: Integer);
{ The version these declarations are of, 'major.minor.patch'. }
function SorbelVersion: string;
{ Both names of the endpoint at the index, and its id. }
procedure SorbelEndpointNames(Index: Integer; out InterfaceName, Description: UnicodeString);
function SorbelEndpointId(Index: Integer): UnicodeString;
{ The setters with their arguments checked: a volume outside 0..100 or a negative index
  raises EArgumentOutOfRangeException before the DLL is called; a result raises ESorbelError. }
procedure SorbelBind(Index: Integer; Mode: Integer; Window: HWND; Message: UINT);
procedure SorbelSetMainVolume(Volume: Integer);
procedure SorbelSetAppVolume(Volume: Integer);
function SorbelMainVolume: Integer;
function SorbelAppVolume: Integer;
{ The capture side (microphones), bound on its own beside the render binding: both names
  and the id of the capture endpoint at the index, its binding, and its volume. }
procedure SorbelCaptureEndpointNames(Index: Integer; out InterfaceName, Description: UnicodeString);
function SorbelCaptureEndpointId(Index: Integer): UnicodeString;
procedure SorbelBindCapture(Index: Integer; Window: HWND; Message: UINT);
procedure SorbelSetCaptureVolume(Volume: Integer);
function SorbelCaptureVolume: Integer;

implementation

constructor ESorbelError.Create(const AFunctionName: string; AResultCode: Integer);
begin
  inherited Create(AFunctionName + ' failed: SORBEL_RESULT_' + SorbelResultName(AResultCode));
  FFunctionName := AFunctionName;
  FResultCode := AResultCode;
end;

function SorbelResultName(ResultCode: Integer): string;
begin
  case ResultCode of
    SORBEL_RESULT_OK: Result := 'OK';
    SORBEL_RESULT_ALREADY: Result := 'ALREADY';
    SORBEL_RESULT_FAILED: Result := 'FAILED';
    SORBEL_RESULT_BAD_ARGUMENT: Result := 'BAD_ARGUMENT';
    SORBEL_RESULT_NO_MEMORY: Result := 'NO_MEMORY';
    SORBEL_RESULT_NOT_READY: Result := 'NOT_READY';
    SORBEL_RESULT_NO_ENUMERATOR: Result := 'NO_ENUMERATOR';
    SORBEL_RESULT_ENUM_FAILED: Result := 'ENUM_FAILED';
    SORBEL_RESULT_NO_DEVICE: Result := 'NO_DEVICE';
    SORBEL_RESULT_NO_ENDPOINT_VOLUME: Result := 'NO_ENDPOINT_VOLUME';
    SORBEL_RESULT_REGISTER_FAILED: Result := 'REGISTER_FAILED';
    SORBEL_RESULT_APP_MODE_OFF: Result := 'APP_MODE_OFF';
  else
    Result := '$' + IntToHex(ResultCode, 4);
  end;
end;

procedure SorbelCheck(const FunctionName: string; ResultCode: Integer);
begin
  if ResultCode <> SORBEL_RESULT_OK then
    raise ESorbelError.Create(FunctionName, ResultCode);
end;

function SorbelVersion: string;
begin
  Result := IntToStr(SORBEL_VERSION_MAJOR) + '.' + IntToStr(SORBEL_VERSION_MINOR) + '.' + IntToStr(SORBEL_VERSION_PATCH);
end;

procedure CheckIndex(Index: Integer);
begin
  if Index < 0 then
    raise EArgumentOutOfRangeException.CreateFmt('an endpoint index is 0 or more, not %d', [Index]);
end;

function CheckVolume(Volume: Integer): UINT;
begin
  if (Volume < 0) or (Volume > 100) then
    raise EArgumentOutOfRangeException.CreateFmt('a volume is 0..100, not %d', [Volume]);
  Result := UINT(Volume);
end;

procedure SorbelEndpointNames(Index: Integer; out InterfaceName, Description: UnicodeString);
var
  NameBuffer, DescriptionBuffer: array[0..SORBEL_NAME_CHARS - 1] of WideChar;
begin
  CheckIndex(Index);
  SorbelCheck('GetEndPointName', GetEndPointName(UINT(Index), @NameBuffer[0], @DescriptionBuffer[0]));
  InterfaceName := UnicodeString(PWideChar(@NameBuffer[0]));
  Description := UnicodeString(PWideChar(@DescriptionBuffer[0]));
end;

function SorbelEndpointId(Index: Integer): UnicodeString;
var
  Buffer: array[0..SORBEL_NAME_CHARS - 1] of WideChar;
begin
  CheckIndex(Index);
  SorbelCheck('GetEndPointId', GetEndPointId(UINT(Index), @Buffer[0]));
  Result := UnicodeString(PWideChar(@Buffer[0]));
end;

procedure SorbelBind(Index: Integer; Mode: Integer; Window: HWND; Message: UINT);
begin
  CheckIndex(Index);
  if (Mode <> SORBEL_APP_VOLUME_LINKED) and (Mode <> SORBEL_APP_VOLUME_SEPARATE) then
    raise EArgumentOutOfRangeException.CreateFmt('the mode is SORBEL_APP_VOLUME_LINKED or _SEPARATE, not %d', [Mode]);
  SorbelCheck('InitializeEndPoint', InitializeEndPoint(UINT(Index), Mode, Window, Message));
end;

procedure SorbelSetMainVolume(Volume: Integer);
begin
  SorbelCheck('SetMainVolume', SetMainVolume(CheckVolume(Volume)));
end;

procedure SorbelSetAppVolume(Volume: Integer);
begin
  SorbelCheck('SetAppVolume', SetAppVolume(CheckVolume(Volume)));
end;

procedure SorbelCaptureEndpointNames(Index: Integer; out InterfaceName, Description: UnicodeString);
var
  NameBuffer, DescriptionBuffer: array[0..SORBEL_NAME_CHARS - 1] of WideChar;
begin
  CheckIndex(Index);
  SorbelCheck('GetCaptureEndPointName', GetCaptureEndPointName(UINT(Index), @NameBuffer[0], @DescriptionBuffer[0]));
  InterfaceName := UnicodeString(PWideChar(@NameBuffer[0]));
  Description := UnicodeString(PWideChar(@DescriptionBuffer[0]));
end;

function SorbelCaptureEndpointId(Index: Integer): UnicodeString;
var
  Buffer: array[0..SORBEL_NAME_CHARS - 1] of WideChar;
begin
  CheckIndex(Index);
  SorbelCheck('GetCaptureEndPointId', GetCaptureEndPointId(UINT(Index), @Buffer[0]));
  Result := UnicodeString(PWideChar(@Buffer[0]));
end;

procedure SorbelBindCapture(Index: Integer; Window: HWND; Message: UINT);
begin
  CheckIndex(Index);
  SorbelCheck('InitializeCaptureEndPoint', InitializeCaptureEndPoint(UINT(Index), Window, Message));
end;

procedure SorbelSetCaptureVolume(Volume: Integer);
begin
  SorbelCheck('SetCaptureVolume', SetCaptureVolume(CheckVolume(Volume)));
end;

function SorbelCaptureVolume: Integer;
var
  Volume: UINT;
begin
  SorbelCheck('GetCaptureVolume', GetCaptureVolume(Volume));
  Result := Integer(Volume);
end;

function SorbelMainVolume: Integer;
var
  Volume: UINT;
begin
  SorbelCheck('GetMainVolume', GetMainVolume(Volume));
  Result := Integer(Volume);
end;

function SorbelAppVolume: Integer;
var
  Volume: UINT;
begin
  SorbelCheck('GetAppVolume', GetAppVolume(Volume));
  Result := Integer(Volume);
end;

end.
