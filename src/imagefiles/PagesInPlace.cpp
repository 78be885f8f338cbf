#include "PagesInPlace.h"

#include "imaging/NetpbmReader.h"
#include "imaging/TiffReader.h"

#include <QFile>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace folvane {

std::optional<std::vector<PageInPlace>> MapPagesInPlace(const QString& path,
                                                        const ImageReadOptions& options) {
    if (!options.mapRegularFiles) {
        return std::nullopt;
    }
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || file->isSequential() || file->size() <= 0 ||
        file->size() > kMaxImageFileBytes) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(file->size());
    const uchar* data = file->map(0, file->size());
    if (data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<RgbRowsInFile>> rows;
    if (LooksLikeTiff(data, size)) {
        rows = LocateTiffRgbRows(data, size, options.dpiWhenNone);
    } else if (size >= 2 && data[0] == 'P' && data[1] == '6') {
        rows = LocateNetpbmRgbRows(data, size, options.dpiWhenNone);
    }
    if (!rows) {
        return std::nullopt;
    }
#ifdef MADV_POPULATE_READ
    // Every row is coded: one call maps the file instead of a fault every few pages of it.
    madvise(const_cast<uchar*>(data), size, MADV_POPULATE_READ);
#endif
    std::vector<PageInPlace> pages;
    pages.reserve(rows->size());
    for (const RgbRowsInFile& page : *rows) {
        pages.push_back(
            PageInPlace{file,
                        PageImageView{page.width, page.height, PixelLayout::Bgr24, page.stride,
                                      data + page.offset, ColourOrder::RedFirst},
                        page.resolution});
    }
    return pages;
}

} // namespace folvane
