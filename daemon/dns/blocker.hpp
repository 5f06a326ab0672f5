#pragma once

#include <string_view>

namespace wardlet::dns {

// The blocking decision as the query engine asks it: whether a name is blocked for
// a client. Called on the answering threads, so it must be safe to call from many.
class Blocker {
public:
    virtual ~Blocker() = default;
    virtual bool Check(std::string_view name, std::string_view client) = 0;
};

}  // namespace wardlet::dns
