// A very small test framework for the programs that run under Windows or Wine: cases
// registered with SORBEL_CASE, checks that record a failure and go on (or, in a program that
// asks for it, stop their case: StopEachCaseAtItsFirstFailure), and a runner that prints one
// line per case and "N passed, N failed" as its last line.
#ifndef SORBEL_TESTS_WINDOWS_CHECK_H
#define SORBEL_TESTS_WINDOWS_CHECK_H

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace check {

typedef void (*CaseFunction)();

struct Case {
    const char* name;
    CaseFunction function;
    Case* next;
};

struct Registry {
    Case* first = nullptr;
    Case* last = nullptr;
    int failuresInCase = 0;
    int checksInCase = 0;
    const char* currentCase = "";
    char context[160] = {};
    bool stopAtFirstFailure = false;
    void (*afterFirstFailure)() = nullptr;
};

inline Registry& State() {
    static Registry registry;
    return registry;
}

struct Registrar {
    Registrar(Case* entry) {
        Registry& registry = State();
        if (registry.last == nullptr)
            registry.first = entry;
        else
            registry.last->next = entry;
        registry.last = entry;
    }
};

// Prints a UTF-16 string readably: ASCII as it is, anything else as \uXXXX, long strings cut.
inline void PrintWide(const WCHAR* text, int limit = 48) {
    if (text == nullptr) {
        printf("(null)");
        return;
    }
    putchar('"');
    int i = 0;
    for (; text[i] != 0 && i < limit; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F)
            putchar(static_cast<char>(text[i]));
        else
            printf("\\u%04X", static_cast<unsigned>(text[i]));
    }
    if (text[i] != 0) printf("...(%d code units)", lstrlenW(text));
    putchar('"');
}

inline void Fail(const char* file, int line) {
    Registry& registry = State();
    ++registry.failuresInCase;
    printf("    FAILED at %s:%d%s%s%s: ", file, line, registry.context[0] ? " (" : "", registry.context,
           registry.context[0] ? ")" : "");
}

// Names what a stretch of checks is about (an endpoint index, a mode, a volume); shown with
// any failure inside its scope.
class Scope {
public:
    template <class... Arguments>
    explicit Scope(const char* format, Arguments... arguments) {
        Registry& registry = State();
        memcpy(saved_, registry.context, sizeof(saved_));
        if (registry.context[0] != 0) strncat(registry.context, ", ", sizeof(registry.context) - strlen(registry.context) - 1);
        const size_t after = strlen(registry.context);
        snprintf(registry.context + after, sizeof(registry.context) - after, format, arguments...);
    }
    ~Scope() { memcpy(State().context, saved_, sizeof(saved_)); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    char saved_[sizeof(Registry::context)];
};

// For a program whose every step builds on what the one before should have brought about
// (the window driver): after a failed check the rest of its case could only fail again,
// each after waiting out its limit in vain. In this mode, once a check of a case has
// failed, every later check of that case does nothing (its condition is not evaluated)
// and holds false; `showing`, if given, runs once, right after the first failure's
// message, to show what that failure met.
inline void StopEachCaseAtItsFirstFailure(void (*showing)() = nullptr) {
    State().stopAtFirstFailure = true;
    State().afterFirstFailure = showing;
}

inline bool CaseFailed() { return State().failuresInCase > 0; }

// Whether the checks of the current case are to do nothing any more.
inline bool CaseStopped() { return State().stopAtFirstFailure && CaseFailed(); }

// Ends a failed check's message: in the stopping mode, shows what the failure met. False,
// the check's value.
inline bool Failed() {
    const Registry& registry = State();
    if (registry.stopAtFirstFailure && registry.afterFirstFailure != nullptr) registry.afterFirstFailure();
    return false;
}

inline bool Record(bool ok, const char* file, int line) {
    ++State().checksInCase;
    if (!ok) Fail(file, line);
    return ok;
}

// What a program prints, before its "0 passed, 0 failed", when no case's name contains
// the filter it was given (scripts/windows-test.sh and windows-sim-test.sh look for it).
constexpr const char* kNoCaseMatches = "no case matches the filter ";

// Runs every case, or those whose name contains the filter. Returns the exit code: 0 when
// at least one case ran and none failed.
inline int RunAll(const char* filter) {
    Registry& registry = State();
    int passed = 0;
    int failed = 0;
    for (Case* entry = registry.first; entry != nullptr; entry = entry->next) {
        if (filter != nullptr && strstr(entry->name, filter) == nullptr) continue;
        registry.failuresInCase = 0;
        registry.checksInCase = 0;
        registry.currentCase = entry->name;
        registry.context[0] = 0;
        printf("[ RUN  ] %s\n", entry->name);
        fflush(stdout);
        entry->function();
        if (registry.checksInCase == 0) {
            printf("    FAILED: the case made no check\n");
            ++registry.failuresInCase;
        }
        if (registry.failuresInCase == 0) {
            ++passed;
            printf("[  OK  ] %s (%d checks)\n", entry->name, registry.checksInCase);
        } else {
            ++failed;
            printf("[ FAIL ] %s (%d of %d checks failed)\n", entry->name, registry.failuresInCase,
                   registry.checksInCase);
        }
        fflush(stdout);
    }
    // A run that executed nothing proves nothing: it fails. With a filter the line below
    // tells the scripts, which give one filter to several programs, that this program
    // merely had no case of that name.
    if (passed + failed == 0) {
        if (filter != nullptr)
            printf("%s\"%s\"\n", kNoCaseMatches, filter);
        else
            printf("no case ran\n");
    }
    printf("%d passed, %d failed\n", passed, failed);
    fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace check

#define SORBEL_CHECK_JOIN2(a, b) a##b
#define SORBEL_CHECK_JOIN(a, b) SORBEL_CHECK_JOIN2(a, b)

// SORBEL_CASE(name) { ...checks... }
#define SORBEL_CASE(name)                                                                      \
    static void SORBEL_CHECK_JOIN(case_, name)();                                              \
    static check::Case SORBEL_CHECK_JOIN(case_entry_, name) = {#name, &SORBEL_CHECK_JOIN(case_, name), nullptr}; \
    static check::Registrar SORBEL_CHECK_JOIN(case_registrar_, name)(&SORBEL_CHECK_JOIN(case_entry_, name)); \
    static void SORBEL_CHECK_JOIN(case_, name)()

// Each check evaluates to whether it held, so a case can stop where going on makes no sense.
#define CHECK(condition)                                                                       \
    (!check::CaseStopped() && (check::Record(static_cast<bool>(condition), __FILE__, __LINE__)  \
                                   ? true                                                      \
                                   : (printf("%s\n", #condition), check::Failed())))

// Integers: both values are shown, in decimal and in hex (result codes read best in hex).
#define CHECK_EQ(actual, expected)                                                             \
    (!check::CaseStopped() && [&]() -> bool {                                                  \
        const long long a_ = static_cast<long long>(actual);                                   \
        const long long e_ = static_cast<long long>(expected);                                 \
        if (check::Record(a_ == e_, __FILE__, __LINE__)) return true;                          \
        printf("%s == %s: got %lld (0x%llX), expected %lld (0x%llX)\n", #actual, #expected, a_, \
               static_cast<unsigned long long>(a_), e_, static_cast<unsigned long long>(e_));   \
        return check::Failed();                                                                \
    }())

#define SCOPE(...) check::Scope SORBEL_CHECK_JOIN(scope_, __LINE__)(__VA_ARGS__)

#define SORBEL_TEST_MAIN                                                                       \
    int main(int argc, char** argv) { return check::RunAll(argc > 1 ? argv[1] : nullptr); }

#endif
