#pragma once

// The method-and-path table of the API: patterns such as "/api/lists/{id}"
// ({id} is one segment), each route with its access level and the most body
// bytes it reads. A GET route answers HEAD too.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/message.hpp"

namespace wardlet::api {

enum class Access {
    Public,  // no token asked for
    Any,     // any identity
    Admin,   // the admin check runs before the handler
    Own,     // the handler checks for itself (the sync bundle, the metrics page)
};

// What a route reads of a body: at most maxBytes; a larger one is answered
// with overLimit (empty: 413 "request body too large") without reading it.
struct BodyCap {
    std::size_t maxBytes = 64 * 1024;
    std::optional<net::Response> overLimit;
};

template <class Handler>
class Router {
public:
    struct Route {
        std::string method;
        std::string pattern;
        Access access;
        BodyCap body;
        Handler handler;
    };

    struct Match {
        const Route* route = nullptr;  // none: see allow
        std::string id;                // the {id} segment, decoded
        // When no route matched but the path is known: its methods, for 405.
        std::string allow;
    };

    void Add(std::string method, std::string pattern, Access access, Handler handler, BodyCap body = {}) {
        routes_.push_back({std::move(method), std::move(pattern), access, std::move(body), std::move(handler)});
    }

    Match Find(std::string_view method, std::string_view path) const {
        Match m;
        std::vector<std::string_view> allowed;
        for (const auto& r : routes_) {
            std::string id;
            if (!matches(r.pattern, path, id)) continue;
            if (r.method == method || (method == "HEAD" && r.method == "GET")) {
                m.route = &r;
                m.id = std::move(id);
                return m;
            }
            allowed.push_back(r.method);
            if (r.method == "GET") allowed.push_back("HEAD");
        }
        for (auto a : allowed) {
            if (!m.allow.empty()) m.allow += ", ";
            m.allow += a;
        }
        return m;
    }

    const std::vector<Route>& Routes() const { return routes_; }

private:
    static bool matches(std::string_view pattern, std::string_view path, std::string& id) {
        while (!pattern.empty() && !path.empty()) {
            auto pe = pattern.find('/', 1);
            auto xe = path.find('/', 1);
            std::string_view ps = pattern.substr(0, pe), xs = path.substr(0, xe);
            if (ps == "/{id}") {
                if (xs.size() < 2) return false;
                id = std::string(xs.substr(1));
            } else if (ps != xs) {
                return false;
            }
            pattern = pe == std::string_view::npos ? std::string_view{} : pattern.substr(pe);
            path = xe == std::string_view::npos ? std::string_view{} : path.substr(xe);
        }
        return pattern.empty() && path.empty();
    }

    std::vector<Route> routes_;
};

}  // namespace wardlet::api
