#pragma once

// Zero-filled memory straight from the kernel, for the large arrays of a
// gravity view that are built once and dropped whole: dropping them hands the
// pages back at once (the heap would keep most of them), and pages never
// written cost nothing. An array that will be filled throughout (a hash
// table) is better had populated: one call maps every page writable, where
// touching them one by one reads the shared zero page first, and each first
// write then has to flush that mapping from the TLB of every CPU running one
// of the process's threads.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace wardlet::store {

class Pages {
public:
    enum class Fill { kOnTouch, kPopulated };

    Pages() = default;
    explicit Pages(std::size_t bytes, Fill fill = Fill::kOnTouch) : size_(bytes) {
        if (bytes == 0) return;
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | (fill == Fill::kPopulated ? MAP_POPULATE : 0);
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
    }
    ~Pages() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    Pages(Pages&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Pages& operator=(Pages&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace wardlet::store
