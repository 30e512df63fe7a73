#pragma once

#include "SledFileEntry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One file found by a walk: its path below the walked folder and its listing entry as the provider
// gave it. Equal when both the relative path and every field of the entry are.
struct RelativeFileNode {
    // The folder names on the way and the file's name, joined by "/", with no "/" at either end.
    std::string relativePath;
    SledFileEntry entry;

    // The part of relativePath before its last "/"; absent when there is no "/" or nothing before it.
    std::optional<std::string> parentRelativeDirectory() const;

    friend bool operator==(const RelativeFileNode&, const RelativeFileNode&) = default;
};

// The one order of relative paths, for walks and plans alike: localizedStandardCompare, and byte
// order between paths it holds equivalent ("Dir/x.txt" and "dir/x.txt", a name composed and
// decomposed), so the order is total and never depends on the order the paths came in.
bool relativePathLess(std::string_view a, std::string_view b);

template <>
struct std::hash<RelativeFileNode> {
    std::size_t operator()(const RelativeFileNode& node) const noexcept;
};
