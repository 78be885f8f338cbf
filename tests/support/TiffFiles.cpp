#include "TiffFiles.h"

#include <algorithm>
#include <stdexcept>

namespace folvane::test {

TiffPage TiffPageOf(const PageImage& page) {
    TiffPage tiff;
    tiff.width = static_cast<std::uint32_t>(page.width());
    tiff.height = static_cast<std::uint32_t>(page.height());
    tiff.dotsPerInch = std::pair{300.0f, 300.0f};
    const std::size_t rowBytes = page.rowBytes();
    tiff.rows.resize(rowBytes * tiff.height);
    for (std::int32_t y = 0; y < page.height(); ++y) {
        std::uint8_t* to = tiff.rows.data() + rowBytes * static_cast<std::size_t>(y);
        if (page.isOneBit()) {
            std::transform(page.row(y), page.row(y) + rowBytes, to,
                           [](std::uint8_t bits) { return static_cast<std::uint8_t>(~bits); });
        } else {
            CopySwappingRedAndBlue(page.row(y), to, page.width());
        }
    }
    if (page.isOneBit()) {
        tiff.bitsPerSample = 1;
        tiff.samplesPerPixel = 1;
        tiff.photometric = PHOTOMETRIC_MINISWHITE;
    }
    return tiff;
}

void WriteTiffFile(const std::string& path, const std::vector<TiffPage>& pages) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    for (const TiffPage& page : pages) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
        const std::uint32_t rowsPerStrip =
            page.rowsPerStrip > 0 ? page.rowsPerStrip : TIFFDefaultStripSize(tiff, 0);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (page.dotsPerInch) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dotsPerInch->first);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dotsPerInch->second);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        const std::size_t rowBytes =
            (std::size_t{page.width} * static_cast<std::size_t>(page.bitsPerSample) *
                 static_cast<std::size_t>(page.samplesPerPixel) +
             7) /
            8;
        if (page.rows.size() != rowBytes * page.height) {
            throw std::runtime_error("the rows do not fit the page's size");
        }
        const std::uint32_t strips = (page.height + rowsPerStrip - 1) / rowsPerStrip;
        for (std::uint32_t i = 0; i < strips; ++i) {
            const std::uint32_t strip = page.stripsBackwards ? strips - 1 - i : i;
            const std::uint32_t first = strip * rowsPerStrip;
            const std::uint32_t rows = std::min(rowsPerStrip, page.height - first);
            if (TIFFWriteEncodedStrip(
                    tiff, strip, const_cast<std::uint8_t*>(page.rows.data()) + rowBytes * first,
                    static_cast<tmsize_t>(rowBytes * rows)) < 0) {
                throw std::runtime_error("libtiff refused a strip of " + path);
            }
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

} // namespace folvane::test
