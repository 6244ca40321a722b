// How sorbelctl finds the endpoint that an -e word names, by id or by name, in a list of
// endpoints: the library's (sorbelctl.cpp) and the simulated system's (mixer_commands.h)
// follow the same rules and say the same when nothing or more than one fits. A word that is
// a number is an index; the caller takes it as one before it comes here. Portable: no
// platform headers.
#ifndef SORBELCTL_ENDPOINT_MATCH_H
#define SORBELCTL_ENDPOINT_MATCH_H

#include <string>
#include <vector>

namespace endpoint_match {

// One endpoint of a list, its names and id as UTF-8.
struct Endpoint {
    unsigned index;
    std::string id, deviceDesc, interfaceName;
};

// The endpoints, one a line, each after a line break: "  2  LG TV (NVIDIA High Definition Audio), id hdmi".
inline std::string Lines(const std::vector<Endpoint>& endpoints) {
    std::string lines;
    for (const Endpoint& e : endpoints)
        lines += "\n  " + std::to_string(e.index) + "  " + e.deviceDesc + " (" + e.interfaceName + "), id " + e.id;
    return lines;
}

// The endpoint of `all` whose id, device description or interface name is `text`, else the
// only one whose id or a name starts with it. Null when none or several fit, with `error`
// saying so and listing them: those that fit, or when none does all of them, under
// `listName` ("the endpoints").
inline const Endpoint* Find(const std::string& text, const std::vector<Endpoint>& all, const std::string& listName,
                            std::string& error) {
    const auto fitting = [&](bool exactly) {
        const auto fits = [&](const std::string& key) { return exactly ? key == text : key.rfind(text, 0) == 0; };
        std::vector<const Endpoint*> found;
        for (const Endpoint& e : all)
            if (fits(e.id) || fits(e.deviceDesc) || fits(e.interfaceName)) found.push_back(&e);
        return found;
    };
    std::vector<const Endpoint*> found = fitting(true);
    if (found.empty()) found = fitting(false);
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        error = "-e \"" + text + "\" is no endpoint's index, id or name; " + listName + ":" +
                (all.empty() ? std::string(" none") : Lines(all));
    } else {
        std::vector<Endpoint> several;
        for (const Endpoint* e : found) several.push_back(*e);
        error = "-e \"" + text + "\" fits more than one endpoint:" + Lines(several);
    }
    return nullptr;
}

}  // namespace endpoint_match

#endif
