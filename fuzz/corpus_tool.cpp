// sorbel_fuzz_input: writes fuzz inputs from readable descriptions and shows or runs them.
//
//   sorbel_fuzz_input encode DESCRIPTION.txt INPUT   the description's steps as an input file
//   sorbel_fuzz_input show INPUT...                  the steps of each input, one a line
//   sorbel_fuzz_input run INPUT...                   runs each input; exit 1 if one fails
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "simulator.h"

namespace {

// Opens in binary mode so that the bytes of an input arrive unchanged. False means that the file
// did not open; an empty file succeeds and leaves the content empty.
bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The cast is needed because Decode reads unsigned bytes. No bytes give no steps.
std::vector<sorbel_fuzz::Step> Steps(const std::string& bytes) {
    return sorbel_fuzz::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Exit code 2 keeps a wrong command line apart from 1, a failed file or input.
int Usage() {
    std::cerr << "usage: sorbel_fuzz_input encode DESCRIPTION OUTPUT | show INPUT... | run INPUT...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "encode") {
        if (argc != 4) return Usage();
        std::string text;
        if (!ReadFile(argv[2], text)) {
            std::cerr << argv[2] << ": cannot read\n";
            return 1;
        }
        std::vector<std::uint8_t> input;
        std::string error;
        if (!sorbel_fuzz::Encode(text, input, error)) {
            std::cerr << argv[2] << ": " << error << "\n";
            return 1;
        }
        // Opened only after the description has been encoded, since opening empties an existing
        // file: a description with an error leaves the old input in place.
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        // A failed open leaves the stream failed as well, so it also ends in exit code 1.
        return out ? 0 : 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::string bytes;
        if (!ReadFile(argv[i], bytes)) {
            std::cerr << argv[i] << ": cannot read\n";
            return 1;
        }
        if (command == "show") {
            // The heading is for several inputs. It starts with '#', which Encode drops, so the
            // output can be encoded again.
            if (argc > 3) std::cout << "# " << argv[i] << "\n";
            std::cout << sorbel_fuzz::Describe(Steps(bytes));
        } else if (command == "run") {
            sorbel_fuzz::Options options;
            // A violation then comes back in the verdict, and the inputs after it still run.
            options.abortOnViolation = false;
            const sorbel_fuzz::Verdict verdict = sorbel_fuzz::Run(Steps(bytes), options);
            std::cout << argv[i] << ": " << (verdict.held ? "held" : "VIOLATED " + verdict.violation) << " ("
                      << verdict.steps << " steps)\n";
            if (!verdict.held) status = 1;
        } else {
            return Usage();
        }
    }
    sim::Shutdown();
    return status;
}
