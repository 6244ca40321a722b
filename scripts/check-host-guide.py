#!/usr/bin/env python3
"""Holds the host guide's declarations for other languages, and the bindings, to Sorbel.h.

For each language section of docs/HOST-GUIDE.md (C#, Python, Delphi, AutoHotkey v2) the
code block that declares the library (its first line names it: "// Sorbel.cs",
"# sorbel.py", "unit Sorbel;", "; Sorbel.ahk"), and each binding of bindings/
(csharp/Sorbel.cs, python/sorbel.py, delphi/Sorbel.pas, autohotkey/Sorbel.ahk, and the
Node.js package's node/index.js with the version of its package.json), must
declare every export of include/Sorbel.h and nothing else, each under its name (and, where the language binds by
ordinal, at its ordinal) with as many arguments of the same sizes, in the calling
convention of the header, and every constant of the header with its value. The Python
declarations are run as well, against a stand-in for ctypes.WinDLL, and the sizes of
their argument types measured; the guide's other Python block is compiled. The C#
declarations and binding are compiled with Mono's mcs, the Delphi unit with Free Pascal in
Delphi mode where fpc is installed (against tests/bindings/fpc/Windows.pas, the Windows
types it uses); the AutoHotkey binding is only parsed. The version constants are the
project version of CMakeLists.txt.

    scripts/check-host-guide.py [GUIDE [HEADER [BINDINGS]]]
Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
"""
import ctypes
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUIDE = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs" / "HOST-GUIDE.md"
HEADER = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "include" / "Sorbel.h"
BINDINGS = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else ROOT / "bindings"

# Argument kinds, by size on the stack: a 4-byte integer, a pointer, a GUID by value.
I4, PTR, GUID = "int32", "pointer", "GUID"

passed = 0
failed = 0


def report(name, problems):
    global passed, failed
    if problems:
        failed += 1
        print(f"[ FAIL ] {name}")
        for problem in problems:
            print(f"    {problem}")
    else:
        passed += 1
        print(f"[  OK  ] {name}")


def split_top_level(text, separator=","):
    """Splits at separators outside parentheses and quotes."""
    parts, depth, quote, current = [], 0, None, ""
    for char in text:
        if quote:
            quote = None if char == quote else quote
        elif char in "\"'":
            quote = char
        elif char == "(":
            depth += 1
        elif char == ")":
            depth -= 1
        elif char == separator and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += char
    if current.strip():
        parts.append(current.strip())
    return parts


# --- the header ----------------------------------------------------------------------------
def project_version():
    match = re.search(r"project\(\s*Sorbel\b[^)]*\bVERSION\s+(\d+)\.(\d+)\.(\d+)", (ROOT / "CMakeLists.txt").read_text())
    return dict(zip(("MAJOR", "MINOR", "PATCH"), (int(part) for part in match.groups()))) if match else {}


def c_kind(parameter):
    parameter = parameter.strip()
    if "*" in parameter or parameter.startswith("HWND"):
        return PTR
    if parameter.startswith("GUID"):
        return GUID
    if re.match(r"(UINT|INT|BOOL)\b", parameter):
        return I4
    raise ValueError(f"Sorbel.h: an argument of unknown size: {parameter}")


def read_header():
    text = HEADER.read_text()
    exports = {}
    for match in re.finditer(r"/\*\s*(\d+):[^*]*(?:\*(?!/)[^*]*)*\*/\s*SORBEL_API\s+INT\s+WINAPI\s+(\w+)\(([^)]*)\);", text):
        ordinal, name, parameters = int(match.group(1)), match.group(2), match.group(3).strip()
        kinds = [] if parameters in ("", "void") else [c_kind(p) for p in parameters.split(",")]
        exports[name] = (ordinal, kinds)
    versions = project_version()
    constants = {}
    for name, value in re.findall(r"^#define\s+(SORBEL_\w+)\s+(\S+)", text, re.M):
        version = re.fullmatch(r"@PROJECT_VERSION_(\w+)@", value)
        if version:
            constants[name] = versions.get(version.group(1))
        elif re.fullmatch(r"(0x[0-9A-Fa-f]+|\d+)", value):
            constants[name] = int(value, 0)
    return exports, constants


# --- the guide's code blocks ---------------------------------------------------------------
def code_blocks(language):
    text = GUIDE.read_text()
    return [m.group(1) for m in re.finditer(rf"^```{language}\n(.*?)^```", text, re.M | re.S)]


def declaring_block(language, first_line):
    for block in code_blocks(language):
        if block.splitlines()[0].strip() == first_line:
            return block
    return None


def compare(language, exports, constants, declared, declared_constants, extra_problems=()):
    """declared: name -> (ordinal or None, [kinds] or a list of such lists for the forms)."""
    problems = list(extra_problems)
    for name, (ordinal, kinds) in exports.items():
        if name not in declared:
            problems.append(f"{name} (ordinal {ordinal}) is not declared")
            continue
        got_ordinal, forms = declared[name]
        if got_ordinal is not None and got_ordinal != ordinal:
            problems.append(f"{name} is declared at ordinal {got_ordinal}, Sorbel.h has {ordinal}")
        for form in forms:
            if form != kinds:
                problems.append(f"{name} takes {form}, Sorbel.h has {kinds}")
    for name in declared:
        if name not in exports:
            problems.append(f"{name} is declared but Sorbel.h has no such export")
    report(f"{language}: every export of Sorbel.h, by name or ordinal, with its arguments' sizes", problems)

    problems = []
    for name, value in constants.items():
        if name not in declared_constants:
            problems.append(f"{name} ({value}) is not declared")
        elif declared_constants[name] != value:
            problems.append(f"{name} is {declared_constants[name]}, Sorbel.h has {value}")
    for name in declared_constants:
        if name not in constants:
            problems.append(f"{name} is declared but Sorbel.h has no such constant")
    report(f"{language}: every constant of Sorbel.h with its value", problems)


def missing_block(language, first_line):
    report(f"{language}: the guide has the declarations block \"{first_line}\"", [f"no {language} block begins with {first_line}"])


# --- C# ------------------------------------------------------------------------------------
CSHARP_KINDS = {"uint": I4, "int": I4, "IntPtr": PTR, "StringBuilder": PTR, "char[]": PTR, "Guid": GUID}


def check_csharp(exports, constants, block, language="C#"):
    declared, problems = {}, []
    # Sorbel.dll's own imports: those of the constant Dll (a binding imports user32 as well).
    for attributes, name, parameters in re.findall(r"\[DllImport\((Dll\b[^\]]*)\)\]\s*public static extern int (\w+)\(([^)]*)\);", block):
        kinds = []
        for parameter in split_top_level(parameters):
            words = parameter.split()
            if words[0] in ("out", "ref"):
                kinds.append(PTR)
            elif words[0] in CSHARP_KINDS:
                kinds.append(CSHARP_KINDS[words[0]])
            else:
                problems.append(f"{name}: an argument of unknown size: {parameter}")
        if "CallingConvention.StdCall" not in attributes:
            problems.append(f"{name} is not declared CallingConvention.StdCall")
        if re.search(r"\b(StringBuilder|char\[\])", parameters) and "CharSet.Unicode" not in attributes:
            problems.append(f"{name} passes text without CharSet.Unicode")
        entry = re.search(r'EntryPoint\s*=\s*"([^"]+)"', attributes)
        ordinal = int(entry.group(1)[1:]) if entry and entry.group(1).startswith("#") else None
        if entry and ordinal is None and entry.group(1) != name:
            problems.append(f"{name} binds to the entry point {entry.group(1)}")
        declared[name] = (ordinal, [kinds])
    declared_constants = {n: int(v, 0) for n, v in re.findall(r"public const int (SORBEL_\w+) = (0x[0-9A-Fa-f]+|\d+);", block)}
    compare(language, exports, constants, declared, declared_constants, problems)
    compile_csharp(block, language)


def compile_csharp(block, language):
    """The declarations compile as they stand, with Mono's C# compiler."""
    compiler = shutil.which("mcs")
    if compiler is None:
        return report(f"{language}: compiles (mcs)", ["mcs is not installed (scripts/windows-deps.sh installs mono-mcs)"])
    with tempfile.TemporaryDirectory() as folder:
        source = pathlib.Path(folder) / "Sorbel.cs"
        source.write_text(block)
        run = subprocess.run([compiler, "-target:library", "-warnaserror+", f"-out:{folder}/Sorbel.dll", str(source)],
                             capture_output=True, text=True)
    report(f"{language}: compiles (mcs)", [] if run.returncode == 0 else (run.stdout + run.stderr).splitlines())


# --- Python --------------------------------------------------------------------------------
class StubFunction:
    def __init__(self, name):
        self.name = name
        self.argtypes = None
        self.restype = ctypes.c_int


class StubWinDLL:
    """Stands in for ctypes.WinDLL: hands out functions that keep their declarations."""

    def __init__(self, name):
        self.name = name
        self.functions = {}

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self.functions.setdefault(name, StubFunction(name))


def python_kind(argtype):
    if isinstance(argtype, type) and issubclass(argtype, ctypes.Structure):
        return GUID if ctypes.sizeof(argtype) == 16 else f"a structure of {ctypes.sizeof(argtype)} bytes"
    size = ctypes.sizeof(argtype)
    if size == ctypes.sizeof(ctypes.c_void_p) and (argtype in (ctypes.c_void_p, ctypes.c_wchar_p) or
                                                   issubclass(argtype, ctypes._Pointer)):
        return PTR
    if size == 4 and issubclass(argtype, ctypes._SimpleCData) and argtype._type_ in "iIlL":
        return I4
    return f"{argtype.__name__} of {size} bytes"


def check_python(exports, constants, block, language="Python"):
    problems = []
    if "ctypes.WinDLL(" not in block or "CDLL(" in block:
        problems.append("the library is not loaded with ctypes.WinDLL (stdcall)")
    # The declarations run here, with WinDLL standing in for the DLL.
    module = types.ModuleType("sorbel")
    module.__file__ = "sorbel.py"
    stub_ctypes = types.ModuleType("ctypes")
    stub_ctypes.__dict__.update(ctypes.__dict__)
    stub_ctypes.WinDLL = StubWinDLL
    stub_ctypes.WINFUNCTYPE = getattr(ctypes, "WINFUNCTYPE", ctypes.CFUNCTYPE)
    real_ctypes = sys.modules["ctypes"]
    sys.modules["ctypes"] = stub_ctypes
    try:
        exec(compile(block, "sorbel.py", "exec"), module.__dict__)
        # A binding declares the exports when it loads the DLL: load() gives them.
        loaded = vars(module.load("Sorbel.dll")) if callable(module.__dict__.get("load")) else {}
    except Exception as error:  # the declarations must run
        report(f"{language}: the declarations run", [f"{type(error).__name__}: {error}"])
        return
    finally:
        sys.modules["ctypes"] = real_ctypes
    report(f"{language}: the declarations run", [])
    ordinals = {name: int(ordinal) for name, ordinal in re.findall(r'_declare\("(\w+)",\s*(\d+)', block)}
    declared = {}
    for value in list(module.__dict__.values()) + list(loaded.values()):
        if isinstance(value, StubFunction):
            if value.restype is not ctypes.c_int:
                problems.append(f"{value.name} returns {value.restype}, not c_int")
            kinds = [python_kind(t) for t in (value.argtypes or [])]
            declared[value.name] = (ordinals.get(value.name), [kinds])
    declared_constants = {n: v for n, v in module.__dict__.items() if n.startswith("SORBEL_") and isinstance(v, int)}
    compare(language, exports, constants, declared, declared_constants, problems)


def check_guide_python_others(block):
    others = [b for b in code_blocks("python") if b is not block]
    compile_problems = []
    for number, other in enumerate(others, 1):
        try:
            compile(other, f"guide-python-{number}.py", "exec")
        except SyntaxError as error:
            compile_problems.append(f"block {number}: {error}")
    report("Python: the guide's other Python code compiles", compile_problems)


# --- Delphi --------------------------------------------------------------------------------
DELPHI_KINDS = {"uint": I4, "integer": I4, "cardinal": I4, "bool": I4, "longbool": I4, "hwnd": PTR,
                "pwidechar": PTR, "pointer": PTR, "tguid": GUID}


def check_delphi(exports, constants, block, language="Delphi"):
    declared, problems = {}, []
    for name, parameters, convention, ordinal, entry in re.findall(
            r"function (\w+)(?:\(([^)]*)\))?: Integer; (\w+); external SorbelDll (?:index (\d+)|name '(\w+)');", block):
        kinds = []
        for group in filter(None, (g.strip() for g in (parameters or "").split(";"))):
            names, _, type_name = group.partition(":")
            words = names.split()
            modifier = words[0].lower() if words[0].lower() in ("out", "var", "const") else ""
            count = len(" ".join(words[1:] if modifier else words).split(","))
            type_key = type_name.strip().lower()
            if modifier in ("out", "var"):
                kind = PTR
            elif modifier == "const" and type_key == "tguid":
                problems.append(f"{name}: a const TGUID may go by reference; Sorbel.h takes it by value")
                kind = GUID
            else:
                kind = DELPHI_KINDS.get(type_key)
            if kind is None:
                problems.append(f"{name}: an argument of unknown size: {group}")
            kinds += [kind] * count
        if convention != "stdcall":
            problems.append(f"{name} is {convention}, not stdcall")
        if entry and entry != name:
            problems.append(f"{name} binds to the name {entry}")
        declared[name] = (int(ordinal) if ordinal else None, [kinds])
    declared_constants = {n: int(v[1:], 16) if v.startswith("$") else int(v)
                          for n, v in re.findall(r"^\s*(SORBEL_\w+) = (\$[0-9A-Fa-f]+|\d+);", block, re.M)}
    compare(language, exports, constants, declared, declared_constants, problems)


def compile_delphi(path, language):
    """The unit compiles with Free Pascal in Delphi mode (on Linux, against a Windows unit of
    the few types it uses): no Delphi compiler here, so this is as far as it goes."""
    compiler = shutil.which("fpc")
    if compiler is None:
        return report(f"{language}: parsed only (fpc is not installed)", [])
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([compiler, "-Mdelphi", "-Sew", "-vw", f"-FU{folder}", f"-Fu{ROOT / 'tests/bindings/fpc'}", str(path)],
                             capture_output=True, text=True)
    report(f"{language}: compiles (fpc -Mdelphi, the unit only: no Delphi compiler here)",
           [] if run.returncode == 0 else (run.stdout + run.stderr).splitlines()[-15:])


# --- AutoHotkey v2 ---------------------------------------------------------------------------
AHK_KINDS = {"uint": I4, "int": I4, "ptr": PTR, "uptr": PTR, "str": PTR, "wstr": PTR}


def ahk_forms(kinds_of_calls, header_kinds):
    """AutoHotkey passes a GUID by value itself: as four UInt on x86, as a pointer on x64."""
    x86 = [k for kind in header_kinds for k in ([I4] * 4 if kind == GUID else [kind])]
    x64 = [PTR if kind == GUID else kind for kind in header_kinds]
    return x86 in kinds_of_calls, x64 in kinds_of_calls, x86, x64


def check_autohotkey(exports, constants, block, language="AutoHotkey v2"):
    calls, problems = {}, []
    for match in re.finditer(r'DllCall\("Sorbel\\(\w+)"', block):
        start = match.end()
        depth, end = 1, start
        while depth and end < len(block):
            depth += {"(": 1, ")": -1}.get(block[end], 0)
            end += 1
        items = split_top_level(block[start:end - 1].lstrip(","))
        name = match.group(1)
        if not items or items[-1].strip('"').lower() != "int":
            problems.append(f"{name}: the call does not end with the return type \"Int\"")
            continue
        kinds = []
        for type_name in items[:-1][0::2]:
            type_key = type_name.strip('"').lower()
            kinds.append(PTR if type_key.endswith("*") else AHK_KINDS.get(type_key, f"unknown {type_name}"))
        calls.setdefault(name, []).append(kinds)
    declared = {}
    for name, kinds_of_calls in calls.items():
        if name not in exports:
            declared[name] = (None, kinds_of_calls)
            continue
        has_x86, has_x64, x86, x64 = ahk_forms(kinds_of_calls, exports[name][1])
        if not has_x86:
            problems.append(f"{name}: no call passes {x86} as on x86")
        if not has_x64:
            problems.append(f"{name}: no call passes {x64} as on x64")
        declared[name] = (None, [])  # the forms are held to the header above
    declared_constants = {n: int(v, 0) for n, v in re.findall(r"^(SORBEL_\w+) := (0x[0-9A-Fa-f]+|\d+)$", block, re.M)}
    compare(language, exports, constants, declared, declared_constants, problems)
    balanced = []
    stripped = re.sub(r'"[^"\n]*"', '""', re.sub(r"(?m)^\s*;.*$|\s;.*$", "", block))
    for opening, closing in ("()", "[]", "{}"):
        if stripped.count(opening) != stripped.count(closing):
            balanced.append(f"{stripped.count(opening)} '{opening}' but {stripped.count(closing)} '{closing}'")
    report(f"{language}: brackets balance (parsed only: no AutoHotkey here)", balanced)


# --- Node.js (koffi) ------------------------------------------------------------------------
# koffi binds by name; `_Out_ T *` and `void *` are pointers, the GUID goes by value.
NODE_KINDS = {"int": I4, "int32_t": I4, "uint32_t": I4, "SorbelGuid": GUID}


def node_kind(parameter):
    parameter = parameter.strip()
    if "*" in parameter:
        return PTR
    return NODE_KINDS.get(parameter.split()[0], f"unknown type {parameter}")


def check_node(exports, constants, text, language, package_json):
    problems = []
    declared = {}
    for key, returns, convention, name, parameters in re.findall(
            r"^\s*(\w+): f\('(\w+) (\S+) (\w+)\(([^)]*)\)'\)", text, re.M):
        if key != name:
            problems.append(f"{key} is declared as {name}")
        if returns != "int" or convention != "__stdcall":
            problems.append(f"{name} is declared {returns} {convention}, not int __stdcall")
        kinds = [node_kind(p) for p in parameters.split(",")] if parameters.strip() else []
        declared[name] = (None, [kinds])

    def table(name):  # the entries of `const NAME = Object.freeze({ A: 1, ... })`
        match = re.search(rf"const {name} = Object\.freeze\(\{{(.*?)\}}\)", text, re.S)
        return dict(re.findall(r"(\w+): (0x[0-9A-Fa-f]+|\d+)", match.group(1))) if match else {}

    declared_constants = {f"SORBEL_RESULT_{n}": int(v, 0) for n, v in table("Result").items()}
    declared_constants.update({f"SORBEL_APP_VOLUME_{n}": int(v, 0) for n, v in table("Mode").items()})
    declared_constants.update({f"SORBEL_{n}": int(v) for v, n in
                               re.findall(r"\[(\d+), EndpointChange\.(\w+)\]", text)})
    chars = re.search(r"^const NAME_CHARS = (\d+);", text, re.M)
    if chars:
        declared_constants["SORBEL_NAME_CHARS"] = int(chars.group(1))
    version = re.search(r'"version":\s*"(\d+)\.(\d+)\.(\d+)"', package_json)
    if version:
        for part, value in zip(("MAJOR", "MINOR", "PATCH"), version.groups()):
            declared_constants[f"SORBEL_VERSION_{part}"] = int(value)
    # The package posts to a window of its own with message numbers of its own, so the
    # library's default number is not its to declare.
    held = {n: v for n, v in constants.items() if n != "SORBEL_DEFAULT_NOTIFY_MESSAGE"}
    compare(language, exports, held, declared, declared_constants, problems)


# --- each binding's own numbers and buffers --------------------------------------------------
WM_APP, WM_APP_END = 0x8000, 0xC000  # the private messages a binding may give its own window


def evaluate(expression, names):
    """A constant expression of a binding (Delphi's $hex too), with the names it may use."""
    expression = re.sub(r"\$([0-9A-Fa-f]+)", r"0x\1", expression.strip())
    return eval(expression, {"__builtins__": {}}, dict(names))  # noqa: S307 - the project's own files


def check_messages(language, numbers):
    """The messages a binding posts to its own window: told apart, each in WM_APP's range."""
    problems = []
    if len(numbers) < 3:
        problems.append(f"found {len(numbers)} of its message numbers: {numbers}")
    seen = {}
    for name, value in numbers.items():
        if not WM_APP <= value < WM_APP_END:
            problems.append(f"{name} = 0x{value:x}, outside WM_APP..0xBFFF")
        if value in seen:
            problems.append(f"{name} = {seen[value]} = 0x{value:x}: one number for two kinds of message")
        seen.setdefault(value, name)
    report(f"{language}: its own message numbers are distinct, in WM_APP's range", problems)


def check_buffers(language, sizes, unit, constants):
    """Every name buffer holds SORBEL_NAME_CHARS characters (unit: bytes for each)."""
    needed = constants["SORBEL_NAME_CHARS"] * unit
    problems = [f"{what}: {size} {'bytes' if unit > 1 else 'characters'}, not {needed}"
                for what, size in sizes if size < needed]
    if not sizes:
        problems.append("no name buffer found")
    report(f"{language}: name buffers of SORBEL_NAME_CHARS characters ({needed} {'bytes' if unit > 1 else 'characters'})",
           problems)


def check_own_python(text, constants, language):
    names = dict(constants, WM_APP=WM_APP)
    numbers = {n: evaluate(v, names) for n, v in re.findall(r"^(_WM_\w+) = ([^#\n]+)", text, re.M)}
    check_messages(language, numbers)
    sizes = [(f"create_unicode_buffer({v})", evaluate(v, names))
             for v in re.findall(r"create_unicode_buffer\(([^)]*)\)", text)]
    check_buffers(language, sizes, 1, constants)


def check_own_autohotkey(text, constants, language):
    line = re.search(r"^\s*static (WM_\w+ := .*)$", text, re.M)
    numbers = {n: evaluate(v, constants) for n, v in re.findall(r"(WM_\w+) := ([^,;\n]+)", line.group(1))} if line else {}
    check_messages(language, numbers)
    buffers = {n: evaluate(v, constants) for n, v in re.findall(r"(\w+) := Buffer\(([^,)]+)", text)}
    passed_as_names = set()
    for call in re.findall(r'DllCall\("Sorbel\\Get(?:Capture)?EndPoint(?:Name|Id)"([^)]*)\)', text):
        passed_as_names.update(re.findall(r'"Ptr", (\w+)', call))
    sizes = [(f"Buffer {n}", buffers.get(n, 0)) for n in sorted(passed_as_names)]
    check_buffers(language, sizes, 2, constants)


def check_own_delphi(text, constants, language):
    sizes = [(f"array[{lo}..{hi}] of WideChar", evaluate(hi, constants) - evaluate(lo, constants) + 1)
             for lo, hi in re.findall(r"array\[([^.\]]+)\.\.([^\]]+)\] of WideChar", text)]
    check_buffers(language, sizes, 1, constants)
    # Free Pascal's Delphi mode makes `string` 8-bit: a name returned as one loses what is
    # not in the system's code page ("LG TV 📺" becomes "LG TV ??").
    problems = []
    for name, parameters, returns in re.findall(r"^(?:function|procedure) (Sorbel(?:Capture)?Endpoint\w+)\(([^)]*)\)(?:: (\w+))?;", text, re.M):
        kinds = [returns] if returns else []
        kinds += [t.strip() for t in re.findall(r"out [^:;]+:\s*(\w+)", parameters)]
        if not kinds or any(k.lower() not in ("unicodestring", "widestring") for k in kinds):
            problems.append(f"{name} hands out {kinds or 'nothing'}, not UnicodeString")
    report(f"{language}: endpoint names and ids are handed out as UnicodeString", problems)


def check_own_csharp(text, constants, language):
    line = re.search(r"^\s*const uint (WM_APP = .*);$", text, re.M)
    names = dict(constants)
    numbers = {}
    for name, value in re.findall(r"(WM_\w+) = ([^,;]+)", line.group(1)) if line else []:
        names[name] = evaluate(value, names)
        if name != "WM_APP":
            numbers[name] = names[name]
    check_messages(language, numbers)
    sizes = [(f"new StringBuilder({v})", evaluate(v.replace("Native.", ""), constants))
             for v in re.findall(r"new StringBuilder\(([^)]*)\)", text)]
    check_buffers(language, sizes, 1, constants)


def check_own_node(text, constants, language):
    names = dict(constants, WM_APP=WM_APP)
    names.update({n: evaluate(v, names) for n, v in re.findall(r"^const (NAME_CHARS|WM_APP) = ([^;]+);", text, re.M)})
    numbers = {n: evaluate(v, names) for n, v in re.findall(r"^const (MESSAGE_\w+) = ([^;]+);", text, re.M)}
    check_messages(language, numbers)
    sizes = [(f"Buffer.alloc({v})", evaluate(v, names)) for v in re.findall(r"Buffer\.alloc\(([^)]*)\)", text)]
    check_buffers(language, sizes, 2, constants)
    # The platform's side: Windows calls the window procedure stdcall (on x86 a cdecl one
    # leaves the stack unbalanced, which Wine's user32 and koffi both forgive, so no run
    # here can see it), and PeekMessageW writes a whole MSG.
    problems = []
    procedure = re.search(r"koffi\.proto\('(\w+) (?:(__\w+) )?\w+\(([^)]*)\)'\)", text)
    expected = ["void *", "uint32_t", "uintptr_t", "intptr_t"]
    if not procedure:
        problems.append("no koffi.proto of the window procedure")
    else:
        if procedure.group(2) != "__stdcall":
            problems.append(f"the window procedure is declared {procedure.group(2) or 'without a convention (cdecl)'}, "
                            "not __stdcall")
        declared = [re.sub(r"\s*\w+$", "", p.strip()) for p in procedure.group(3).split(",")]
        if declared != expected or procedure.group(1) != "intptr_t":
            problems.append(f"the window procedure is {procedure.group(1)} ({declared}), not intptr_t ({expected})")
    msg = re.search(r"koffi\.struct\('SorbelMsg', \{(.*?)\}\)", text, re.S)
    fields = re.findall(r"(\w+): '([^']+)'", msg.group(1)) if msg else []
    layout = [("hwnd", "void *"), ("message", "uint32_t"), ("wParam", "uintptr_t"), ("lParam", "intptr_t"),
              ("time", "uint32_t"), ("x", "int32_t"), ("y", "int32_t")]
    if fields != layout:
        problems.append(f"MSG is declared {fields}, not {layout} (WPARAM and LPARAM are pointer-sized)")
    report(f"{language}: the window procedure is __stdcall and MSG has the platform's layout", problems)


def main():
    exports, constants = read_header()
    report("Sorbel.h declares exports and constants", [] if exports and constants else ["none found in " + str(HEADER)])
    guide = [("csharp", "// Sorbel.cs", "C#", check_csharp), ("python", "# sorbel.py", "Python", check_python),
             ("delphi", "unit Sorbel;", "Delphi", check_delphi),
             ("autohotkey", "; Sorbel.ahk", "AutoHotkey v2", check_autohotkey)]
    for fence, first_line, language, check in guide:
        block = declaring_block(fence, first_line)
        if block is None:
            missing_block(language, first_line)
            continue
        check(exports, constants, block, language)
        if fence == "python":
            check_guide_python_others(block)
    bindings = [("csharp/Sorbel.cs", check_csharp), ("python/sorbel.py", check_python),
                ("delphi/Sorbel.pas", check_delphi), ("autohotkey/Sorbel.ahk", check_autohotkey)]
    for name, check in bindings:
        path = BINDINGS / name
        language = f"bindings/{name}"
        if not path.is_file():
            report(f"{language} exists", [f"no {path}"])
            continue
        check(exports, constants, path.read_text(), language)
        if name.endswith(".pas"):
            compile_delphi(path, language)
        own = {"csharp/Sorbel.cs": check_own_csharp, "python/sorbel.py": check_own_python, "delphi/Sorbel.pas": check_own_delphi,
               "autohotkey/Sorbel.ahk": check_own_autohotkey}.get(name)
        if own is not None:
            own(path.read_text(), constants, language)
    node = BINDINGS / "node" / "index.js"
    package_json = BINDINGS / "node" / "package.json"
    if node.is_file() and package_json.is_file():
        check_node(exports, constants, node.read_text(), "bindings/node/index.js", package_json.read_text())
        check_own_node(node.read_text(), constants, "bindings/node/index.js")
    else:
        report("bindings/node/index.js and package.json exist", [f"no {node} or {package_json}"])
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
