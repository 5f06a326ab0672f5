/*
 * Looks up embedded files by binary search, which relies on the list being sorted by path.
 */
#include "base/file_tree.hpp"

#include <algorithm>
#include <string>

namespace wardlet::base {

const EmbeddedFile* FileTree::Find(std::string_view path) const {
    auto it = std::ranges::lower_bound(files_, path, {}, &EmbeddedFile::path);
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

bool FileTree::HasDirectory(std::string_view path) const {
    std::string prefix(path);
    if (!prefix.ends_with('/')) prefix += '/';
    // Paths sharing a prefix are neighbours, so checking the first candidate is enough; the slash
    // keeps "/assets" from matching "/assets.css".
    auto it = std::ranges::lower_bound(files_, std::string_view(prefix), {}, &EmbeddedFile::path);
    return it != files_.end() && it->path.starts_with(prefix);
}

}  // namespace wardlet::base
