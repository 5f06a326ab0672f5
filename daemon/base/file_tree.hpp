#pragma once

// A read-only tree of files built into the binary (cmake/wardlet_embed.cmake):
// constant data, so nothing is allocated or read from disk at run time.

#include <span>
#include <string_view>

namespace wardlet::base {

struct EmbeddedFile {
    std::string_view path;         // from the tree's root, with a leading "/": "/assets/app.js"
    std::string_view contentType;  // chosen by the name's extension
    std::string_view bytes;
    std::string_view gzip;      // the bytes gzip-compressed; empty when that is not smaller
    std::string_view etag;      // strong entity tag of bytes, quotes included
    std::string_view gzipEtag;  // the gzip form's own tag; empty when gzip is
};

class FileTree {
  public:
    // files sorted by path, each path once.
    constexpr explicit FileTree(std::span<const EmbeddedFile> files) : files_(files) {}

    std::span<const EmbeddedFile> files() const { return files_; }

    // The file at path ("/index.html"), or nullptr.
    const EmbeddedFile* Find(std::string_view path) const;

    // Whether some file lies below path, a folder named with or without its
    // trailing slash ("/assets", "/assets/"; "/" holds every file).
    bool HasDirectory(std::string_view path) const;

  private:
    std::span<const EmbeddedFile> files_;
};

}  // namespace wardlet::base
