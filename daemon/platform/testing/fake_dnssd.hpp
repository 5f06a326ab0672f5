#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dnssd.hpp"

namespace wardlet::platform::testing {

// Records what is announced and withdrawn; told to, it refuses registrations.
// It must outlive the registrations it hands out.
class FakeServiceAnnouncer final : public ServiceAnnouncer {
  public:
    struct Record {
        ServiceInfo info;
        bool withdrawn = false;
    };

    // Register fails with error from now on; std::nullopt makes it succeed again.
    void FailWith(std::optional<Error> error) {
        std::lock_guard lock(mu_);
        failure_ = std::move(error);
    }

    Result<std::unique_ptr<Registration>> Register(const ServiceInfo& info) override {
        std::lock_guard lock(mu_);
        if (failure_) return fail(*failure_);
        records_.push_back({info});
        return std::unique_ptr<Registration>(new FakeRegistration(*this, records_.size() - 1));
    }

    // Every successful registration, in order.
    std::vector<Record> records() const {
        std::lock_guard lock(mu_);
        return records_;
    }

  private:
    class FakeRegistration final : public Registration {
      public:
        FakeRegistration(FakeServiceAnnouncer& owner, std::size_t index)
            : owner_(owner), index_(index) {}
        ~FakeRegistration() override { Withdraw(); }
        void Withdraw() override {
            std::lock_guard lock(owner_.mu_);
            owner_.records_[index_].withdrawn = true;
        }

      private:
        FakeServiceAnnouncer& owner_;
        std::size_t index_;
    };

    mutable std::mutex mu_;
    std::optional<Error> failure_;
    std::vector<Record> records_;
};

}  // namespace wardlet::platform::testing
