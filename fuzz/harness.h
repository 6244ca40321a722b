// The fuzz harness: an input is a sequence of steps, each a call of one of the twenty
// exports with arbitrary arguments, or something another program or the system does
// between calls (a volume change with any event context, an endpoint added, removed,
// disabled or renamed, the default moved, a fault armed on the coming platform calls,
// pending notifications delivered). After every step the harness checks what a host and
// the platform can observe: results, out-parameters, registrations, objects, strings,
// allocations, posted messages and the writes that callbacks make.
//
// The same source builds into the libFuzzer target (fuzz/CMakeLists.txt) and into the
// native test suite, which replays every checked-in input by name.
//
// Threading: Run() on one thread at a time; it owns the simulated system while it runs.
#ifndef SORBEL_FUZZ_HARNESS_H
#define SORBEL_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sorbel_fuzz {

// One step as decoded: its kind and its arguments. Arguments that name something the
// harness resolves while running (the library's own event context, an endpoint) keep
// the selector; numbers keep their value.
struct Step {
    std::uint8_t kind = 0;
    std::uint32_t args[5] = {};
    GUID guid = {};  // a literal GUID argument
};

// Every byte string is an input: bytes run out as zeros, selectors wrap.
std::vector<Step> Decode(const std::uint8_t* data, std::size_t size);

// One line per step, in the form Encode reads.
std::string Describe(const std::vector<Step>& steps);
std::string Describe(const Step& step);

// Turns a readable description (one step a line, '#' starts a comment) into an input.
// False with a message naming the line when a line cannot be read.
bool Encode(const std::string& text, std::vector<std::uint8_t>& input, std::string& error);

struct Options {
    // Print the violation and the input, then abort: how libFuzzer learns of a failure.
    bool abortOnViolation = true;
    // Called after each step has run and been checked, before the next; tests use it to
    // make the platform misbehave and see that the checks notice.
    std::function<void(std::size_t stepIndex)> afterStep;
};

struct Verdict {
    bool held = true;
    std::string violation;  // the first invariant that failed, and at which step
    std::size_t steps = 0;  // steps run
};

// Runs the steps against a fresh simulated system (a default endpoint "e0" and a second
// one, "e1"), checks the invariants after each, and ends with Uninitialize, after which
// nothing may be left alive.
Verdict Run(const std::vector<Step>& steps, const Options& options = {});

// Whether `result` is one that the export named `exportName` may return (the table of
// the exports in docs/HOST-GUIDE.md). Unknown names allow nothing.
bool ResultAllowed(const std::string& exportName, INT result);

}  // namespace sorbel_fuzz

#endif
