#pragma once

// The dashboard's file server as a pure function: an embedded file tree and a
// request's method, path and negotiation headers in, status, headers and a
// view of the embedded bytes out. The HTTP server only copies it to the wire.
//
// A path naming no file or folder gets the index page with status 200, so the
// single-page application loads at any of its own addresses; a request for
// ".../index.html" is redirected to its folder; a folder is answered with its
// "index.html" (a folder without one, or a tree without an index page, is
// 404: no listings). Files under "/assets/" carry content-hashed names and are
// cached for a year; everything else is revalidated by its ETag on every use.

#include <string>
#include <string_view>
#include <vector>

#include "base/file_tree.hpp"

namespace wardlet::api {

struct FileRequest {
    std::string_view method;  // any; HEAD drops the body, GET and HEAD alone are conditional
    std::string_view path;    // the decoded request path, without the query
    std::string_view query;   // the raw query without "?", kept by redirects
    std::string_view acceptEncoding;  // the request's headers; several joined by ", "
    std::string_view ifNoneMatch;
};

struct Header {
    std::string_view name;
    std::string value;
};

struct FileReply {
    int status = 200;
    // Complete, Content-Length included. A HEAD reply keeps the length the GET
    // body would have; 301 and 304 replies carry none.
    std::vector<Header> headers;
    // A view of the tree's bytes (or of a fixed text): valid for the life of
    // the program, empty for HEAD, 301 and 304.
    std::string_view body;
};

FileReply ServeFile(const base::FileTree& tree, const FileRequest& request);

}  // namespace wardlet::api
