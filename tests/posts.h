// What the host's windows received, as lines that a test compares whole: the posts the
// simulator collected, in order, and the line of one change message (0 in both parameters).
#ifndef SORBEL_TESTS_POSTS_H
#define SORBEL_TESTS_POSTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "simulator.h"

namespace sorbel_test {

inline std::vector<std::string> Posted() {
    std::vector<std::string> posted;
    for (const sim::Post& post : sim::Posts())
        posted.push_back("window " + std::to_string(reinterpret_cast<std::uintptr_t>(post.window)) + " message " +
                         std::to_string(post.message) + " (" + std::to_string(post.wParam) + ", " +
                         std::to_string(post.lParam) + ")");
    return posted;
}

inline std::string Message(HWND window, UINT message) {
    return "window " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " message " +
           std::to_string(message) + " (0, 0)";
}

}  // namespace sorbel_test

#endif
