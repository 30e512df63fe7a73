/*
 * Builds the list of names this machine answers to, judges whether a request's Host value points
 * at this machine, and reduces peer addresses to counting keys. `currentMachineNames` gathers the
 * host name (`gethostname`), an optional canonical name (`getaddrinfo`) and `/etc/resolv.conf`,
 * then hands them to `machineNames`. `machineNames` collects names through `addName`, which
 * normalises each one and drops duplicates. `hostNamesThisMachine` compares a Host value against
 * address literals, "localhost" and such a list. `peerGroup` turns an address into its IPv4 text
 * or its IPv6 /64.
 */
#include "LANNetworkHelpers.h"

#include "VornASCII.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Lowercases and drops one trailing dot, so "Box.Lan." becomes "box.lan"; a lone "." becomes
// empty.
std::string normalisedName(std::string_view name) {
    std::string lower = VornASCII::lowercased(name);
    if (lower.ends_with('.')) {
        lower.pop_back();
    }
    return lower;
}

void addName(std::vector<std::string>& names, std::string_view name) {
    std::string normal = normalisedName(name);
    // Rejects empty names, names containing a space, tab or slash, and names already listed, so
    // the list keeps first-seen order without repeats.
    if (normal.empty() || normal.find_first_of(" \t/\\") != std::string::npos ||
        std::find(names.begin(), names.end(), normal) != names.end()) {
        return;
    }
    names.push_back(std::move(normal));
}

bool allDigits(std::string_view text) {
    // Empty text does not count as digits, so a Host like "box:" with no port is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> LANNetworkHelpers::machineNames(std::string_view hostName, std::string_view canonicalName,
                                                          std::string_view resolverConfiguration) {
    std::vector<std::string> names;
    const std::string host = normalisedName(hostName);
    if (host.empty()) {
        return names;
    }
    // The first label: "box.lan" gives "box"; with no dot, find returns npos and the whole name is
    // kept.
    const std::string label = host.substr(0, host.find('.'));
    addName(names, host);
    addName(names, label);
    addName(names, label + ".local");
    // An empty canonical name is dropped by `addName`.
    addName(names, canonicalName);
    std::istringstream lines{std::string(resolverConfiguration)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "search" && keyword != "domain") {
            continue;
        }
        std::string domain;
        while (words >> domain) {
            // A comment marker ends the domains on this line.
            if (domain.starts_with('#') || domain.starts_with(';')) {
                break;
            }
            const std::string suffix = normalisedName(domain);
            if (!suffix.empty()) {
                addName(names, label + "." + suffix);
            }
        }
    }
    return names;
}

std::vector<std::string> LANNetworkHelpers::currentMachineNames(bool withCanonicalName) {
    // The buffer is zero-filled and one byte is withheld from `gethostname`, so the text always
    // ends in NUL even when the name is cut short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    const std::string hostName(buffer);
    std::string canonical;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // A failed or skipped lookup leaves `canonical` empty, which `machineNames` then ignores.
    if (withCanonicalName && ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        if (found->ai_canonname != nullptr) {
            canonical = found->ai_canonname;
        }
        ::freeaddrinfo(found);
    }
    // A missing file yields empty text, so only the names derived from the host name result.
    std::ifstream file("/etc/resolv.conf");
    const std::string configuration((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return machineNames(hostName, canonical, configuration);
}

bool LANNetworkHelpers::hostNamesThisMachine(std::string_view host, const std::vector<std::string>& ownNames) {
    std::string_view name = host;
    // Bracketed form, e.g. "[fe80::1%25eth0]:8080": after "]" only nothing or ":" plus digits may
    // follow, and the literal must parse as IPv6. `ownNames` is not consulted on this path.
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view after = name.substr(close + 1);
        if (!after.empty() && !(after.starts_with(':') && allDigits(after.substr(1)))) {
            return false;
        }
        std::string literal(name.substr(1, close - 1));
        // A zone ("%25eth0" as a URL writes it) names the interface, not another host.
        literal = literal.substr(0, literal.find('%'));
        in6_addr address {};
        return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1;
    }
    // The last colon must start a decimal port: "box:80" leaves "box", while "box:x" is refused.
    // An unbracketed IPv6 literal like "fe80::1" is cut to "fe80:" and fails.
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        if (!allDigits(name.substr(colon + 1))) {
            return false;
        }
        name = name.substr(0, colon);
    }
    if (name.empty()) {
        return false;
    }
    in_addr address {};
    if (::inet_pton(AF_INET, std::string(name).c_str(), &address) == 1) {
        return true;
    }
    const std::string normal = normalisedName(name);
    // Both sides are normalised, so "BOX.lan." matches a listed "box.lan".
    return normal == "localhost" || std::find(ownNames.begin(), ownNames.end(), normal) != ownNames.end();
}

std::string LANNetworkHelpers::peerGroup(std::string_view address) {
    // "fe80::1%eth0" gives "fe80::1"; without a '%', npos is clamped to the size and the whole
    // text is kept.
    const std::size_t zoneStart = std::min(address.find('%'), address.size());
    const std::string text(address.substr(0, zoneStart));
    in_addr v4 {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return text;
    }
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        // Text that is not an address comes back exactly as given, zone included.
        return std::string(address);
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr ? std::string(buffer) : text;
    }
    // Zeroing the low 8 bytes turns "2001:db8:1:2:aa::5" into "2001:db8:1:2::", then "/64" and any
    // original zone are appended.
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
    return ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) != nullptr
               ? std::string(buffer) + "/64" + std::string(address.substr(zoneStart))
               : text;
}
