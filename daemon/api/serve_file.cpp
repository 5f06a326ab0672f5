#include "api/serve_file.hpp"

#include "api/negotiation.hpp"

namespace wardlet::api {
namespace {

constexpr std::string_view kIndex = "/index.html";

// The path with "." and ".." segments and empty segments removed, with one
// leading "/" and no trailing one ("/" itself for the root). ".." never climbs
// above the root.
std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string_view cacheControl(const base::EmbeddedFile& file) {
    return file.path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache";
}

FileReply notFound(bool head) {
    static constexpr std::string_view kText = "404 page not found\n";
    return {404,
            {{"Content-Type", "text/plain; charset=utf-8"},
             {"X-Content-Type-Options", "nosniff"},
             {"Content-Length", std::to_string(kText.size())}},
            head ? std::string_view() : kText};
}

// The page's parameters (a theme for an embedding view) survive the move.
FileReply redirect(std::string location, std::string_view query) {
    if (!query.empty()) {
        location += '?';
        location += query;
    }
    return {301, {{"Location", std::move(location)}}, {}};
}

FileReply serve(const base::EmbeddedFile& file, const FileRequest& request) {
    bool gzip = !file.gzip.empty() && AcceptsGzip(request.acceptEncoding);
    std::string_view etag = gzip ? file.gzipEtag : file.etag;
    FileReply reply;
    // The validators a 304 repeats; the representation's own fields follow.
    reply.headers.push_back({"ETag", std::string(etag)});
    reply.headers.push_back({"Cache-Control", std::string(cacheControl(file))});
    if (!file.gzip.empty()) reply.headers.push_back({"Vary", "Accept-Encoding"});
    // No other site may frame the dashboard (clickjacking); a 304 repeats it,
    // as a browser keeps the headers of the answer it revalidates.
    reply.headers.push_back({"Content-Security-Policy", "frame-ancestors 'self'"});

    bool conditional = request.method == "GET" || request.method == "HEAD";
    if (conditional && NoneMatchHits(request.ifNoneMatch, etag)) {
        reply.status = 304;
        return reply;
    }
    std::string_view body = gzip ? file.gzip : file.bytes;
    reply.headers.push_back({"Content-Type", std::string(file.contentType)});
    if (gzip) reply.headers.push_back({"Content-Encoding", "gzip"});
    reply.headers.push_back({"Content-Length", std::to_string(body.size())});
    if (request.method != "HEAD") reply.body = body;
    return reply;
}

// A folder's answer ("/" or "/docs"): its index page, else nothing to show.
FileReply serveFolder(const base::FileTree& tree, std::string_view folder,
                      const FileRequest& request) {
    std::string index(folder == "/" ? std::string_view() : folder);
    index += kIndex;
    const base::EmbeddedFile* file = tree.Find(index);
    return file ? serve(*file, request) : notFound(request.method == "HEAD");
}

}  // namespace

FileReply ServeFile(const base::FileTree& tree, const FileRequest& request) {
    std::string path = cleanPath(request.path);
    if (path == "/") return serveFolder(tree, path, request);
    if (const base::EmbeddedFile* file = tree.Find(path)) {
        // Keeps one address per page: ".../index.html" becomes ".../".
        if (path.ends_with(kIndex))
            return redirect(path.substr(0, path.size() - kIndex.size() + 1), request.query);
        return serve(*file, request);
    }
    if (tree.HasDirectory(path)) return serveFolder(tree, path, request);
    // The application's own page addresses: it routes them in the browser.
    return serveFolder(tree, "/", request);
}

}  // namespace wardlet::api
