// Bytes that end exactly where a page the process may not read begins, and
// that page itself: a caller's buffer shorter than it declares, or a record
// in memory the filter cannot read.
#ifndef TIFFFILTER_TESTS_EDGE_PAGES_H
#define TIFFFILTER_TESTS_EDGE_PAGES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class EdgePages {
public:
    // Copies `bytes` (at most one page) so that they end at the no-access page.
    explicit EdgePages(const std::vector<uint8_t> &bytes);
    ~EdgePages();
    EdgePages(const EdgePages &) = delete;
    EdgePages &operator=(const EdgePages &) = delete;

    const uint8_t *data() const { return data_; }
    // The first byte of the page that may not be read.
    const void *noAccess() const { return base_ + page_; }
    bool ok() const { return base_ != nullptr; }

private:
    uint8_t *base_ = nullptr;
    size_t page_ = 0;
    const uint8_t *data_ = nullptr;
};

#endif
