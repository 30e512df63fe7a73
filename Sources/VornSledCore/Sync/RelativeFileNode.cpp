/*
 * Finds a file's parent folder path, orders relative paths by localized comparison with byte order
 * breaking ties, and hashes a node from its path and entry.
 */
#include "RelativeFileNode.h"

#include "VornHash.h"
#include "VornLocalizedCompare.h"

std::optional<std::string> RelativeFileNode::parentRelativeDirectory() const {
    const std::size_t slash = relativePath.rfind('/');
    // "a/b/c" gives "a/b"; a leading-only slash as in "/c" leaves nothing before it, so no parent.
    if (slash == std::string::npos || slash == 0) {
        return std::nullopt;
    }
    return relativePath.substr(0, slash);
}

bool relativePathLess(std::string_view a, std::string_view b) {
    const std::weak_ordering order = localizedStandardCompare(a, b);
    // Byte order settles paths the localized comparison calls equal.
    return order != 0 ? order < 0 : a < b;
}

std::size_t std::hash<RelativeFileNode>::operator()(const RelativeFileNode& node) const noexcept {
    std::size_t seed = 0;
    vornHashCombine(seed, node.relativePath);
    vornHashCombine(seed, node.entry);
    return seed;
}
