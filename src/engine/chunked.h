// Storage that grows in fixed chunks: a scan of 300,000 items never holds a half-empty doubled
// array, nor two copies of it while it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace salvadex {

template <class T, size_t kChunk = 4096>
class ChunkedVector {
public:
    T& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const T& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(const T& v) {
        if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<T[]>(kChunk));
        (*this)[size_++] = v;
    }
    // Only ever shrinks: a folder whose listing failed half-way takes back its entries.
    void truncate(size_t n) {
        if (n < size_) size_ = n;
    }
    size_t bytes() const { return chunks_.size() * kChunk * sizeof(T) + chunks_.capacity() * sizeof(void*); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// Names one after the other in blocks of 64 KiB; a name never straddles two blocks, so each is
// one contiguous view. An offset packs the block and the place in it.
class NameArena {
public:
    static constexpr size_t kBlock = 64 * 1024;

    uint32_t add(std::string_view name) {
        if (blocks_.empty() || used_ + name.size() > kBlock) {
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            used_ = 0;
        }
        const uint32_t at = uint32_t((blocks_.size() - 1) * kBlock + used_);
        std::copy(name.begin(), name.end(), blocks_.back().get() + used_);
        used_ += name.size();
        return at;
    }
    std::string_view view(uint32_t at, size_t len) const { return {blocks_[at / kBlock].get() + at % kBlock, len}; }
    size_t bytes() const { return blocks_.size() * kBlock; }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
};

}  // namespace salvadex
