/*
 * Maps an image file into memory and describes its pages as views of red-first 24-bit rows inside
 * that map, so the pixels are not copied. Both entry points map the file, let the TIFF or Netpbm
 * locator find the rows, ask the kernel to load those bytes, and pair each view with a shared
 * pointer to the file. An empty result at any step means the pages cannot be used in place.
 */
#include "PagesInPlace.h"

#include "imaging/NetpbmReader.h"
#include "imaging/TiffReader.h"

#include <QFile>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace folvane {

namespace {

// The file mapped whole, when the options allow it; the file object keeps the map.
std::shared_ptr<QFile> MapFile(const QString& path, const ImageReadOptions& options,
                               const uchar*& data) {
    data = nullptr;
    if (!options.mapRegularFiles) {
        return nullptr;
    }
    auto file = std::make_shared<QFile>(path);
    // A sequential device cannot be mapped and an empty file has nothing to map, so both are
    // turned away before `map`.
    if (!file->open(QIODevice::ReadOnly) || file->isSequential() || file->size() <= 0 ||
        file->size() > kMaxImageFileBytes) {
        return nullptr;
    }
    // QFile undoes the map when it is destroyed, so `data` is good only while a copy of the
    // returned pointer lives.
    data = file->map(0, file->size());
    return data != nullptr ? file : nullptr;
}

// Every row is coded: one call maps them in instead of a fault every few pages of them.
void MapIn(const uchar* data, std::size_t size) {
#ifdef MADV_POPULATE_READ
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the address is rounded down and the length grows to
    // match: with 4096-byte pages, 0x1234 becomes 0x1000 and 0x234 more bytes are asked for. The
    // result is ignored, since ordinary faults still bring the rows in.
    const auto from = reinterpret_cast<std::uintptr_t>(data) / pageSize * pageSize;
    madvise(reinterpret_cast<void*>(from), reinterpret_cast<std::uintptr_t>(data) + size - from,
            MADV_POPULATE_READ);
#else
    (void)data;
    (void)size;
#endif
}

PageInPlace InPlace(std::shared_ptr<QFile> file, const uchar* data, const RgbRowsInFile& page) {
    return PageInPlace{std::move(file),
                       PageImageView{page.width, page.height, PixelLayout::Bgr24, page.stride,
                                     data + page.offset, ColourOrder::RedFirst},
                       page.resolution};
}

} // namespace

std::optional<std::vector<PageInPlace>> MapPagesInPlace(const QString& path,
                                                        const ImageReadOptions& options) {
    const uchar* data = nullptr;
    std::shared_ptr<QFile> file = MapFile(path, options, data);
    if (!file) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(file->size());
    std::optional<std::vector<RgbRowsInFile>> rows;
    if (LooksLikeTiff(data, size)) {
        rows = LocateTiffRgbRows(data, size, options.dpiWhenNone);
    } else if (size >= 2 && data[0] == 'P' && data[1] == '6') {
        rows = LocateNetpbmRgbRows(data, size, options.dpiWhenNone);
    }
    if (!rows) {
        return std::nullopt;
    }
    MapIn(data, size);
    std::vector<PageInPlace> pages;
    pages.reserve(rows->size());
    for (const RgbRowsInFile& page : *rows) {
        // Each page copies the shared pointer, so the map lasts until the last page is dropped.
        pages.push_back(InPlace(file, data, page));
    }
    return pages;
}

std::optional<PageInPlace> MapPageInPlace(const QString& path, const ImageReadOptions& options,
                                          const PageOutline& page) {
    if (!page.rowsInFile) {
        return std::nullopt;
    }
    const uchar* data = nullptr;
    std::shared_ptr<QFile> file = MapFile(path, options, data);
    if (!file) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(file->size());
    std::optional<RgbRowsInFile> rows;
    if (LooksLikeTiff(data, size)) {
        rows = LocateTiffPageRgbRows(data, size, page, options.dpiWhenNone);
    } else if (page.start < page.end && page.end <= size && data[page.start] == 'P') {
        const std::optional<std::vector<RgbRowsInFile>> one =
            LocateNetpbmRgbRows(data + page.start, static_cast<std::size_t>(page.end - page.start),
                                options.dpiWhenNone);
        if (one && one->size() == 1) {
            rows = one->front();
            // The locator saw only this page's bytes, so its offset counts from `page.start`.
            // InPlace counts from the start of the map: offset 15 in a page starting at 1000
            // becomes 1015.
            rows->offset += static_cast<std::size_t>(page.start);
        }
    }
    if (!rows) {
        return std::nullopt;
    }
    MapIn(data + rows->offset, rows->stride * static_cast<std::size_t>(rows->height));
    return InPlace(std::move(file), data, *rows);
}

} // namespace folvane
