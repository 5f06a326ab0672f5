#pragma once

// An HttpPostClient for unit tests: each request is recorded and answered by
// the script (a function of the request).

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ai/http_post.hpp"

namespace wardlet::ai::testing {

class FakePostClient final : public HttpPostClient {
public:
    using Script = std::function<Result<PostReply>(const PostRequest&)>;

    void SetScript(Script s) {
        std::lock_guard lock(mu_);
        script_ = std::move(s);
    }

    Result<PostReply> Post(const PostRequest& request) override {
        Script s;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
            s = script_;
        }
        if (!s) return fail("fake: no script");
        return s(request);
    }

    std::vector<PostRequest> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    mutable std::mutex mu_;
    Script script_;
    std::vector<PostRequest> requests_;
};

}  // namespace wardlet::ai::testing
