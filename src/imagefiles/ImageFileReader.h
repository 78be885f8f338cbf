#pragma once

#include "imaging/BmpReader.h"
#include "imaging/ImageOutline.h"

#include <QString>
#include <functional>
#include <vector>

namespace folvane {

// The largest image file read: a page at the largest size plus room for a few more pages.
constexpr std::int64_t kMaxImageFileBytes = std::int64_t{2} << 30;

struct ImageReadOptions {
    // The resolution of pages whose file records none (PBM/PGM/PPM, PNG without its physical
    // size, JFIF with no unit ...), in dots per inch, the same in the window and the command.
    std::int32_t dpiWhenNone = 300;
    // Read a file on disk through a map of it instead of into a buffer: faster and leaner, but a
    // file cut short by another program while it is read ends the process, so only a command
    // that holds nothing else of the user's turns it on.
    bool mapRegularFiles = false;
    // The most bytes taken from a stream (a pipe, a device) before it is refused: nothing can be
    // told of its pages until it ends, so all of it is held, and one that never ends must not
    // fill the memory first.
    std::int64_t streamBytes = kMaxImageFileBytes;
    // Keep a JPEG file's own bytes with its page (DecodedPage::jpeg), for a reader that keeps
    // pages and would rather keep them small.
    bool keepJpegBytes = false;
    // With keepJpegBytes, leave the pixels of such a page undecoded (DecodedPage::undecoded): the
    // file is still decoded whole, small, so a damaged one is refused all the same.
    bool leaveJpegUndecoded = false;
};

// Reads every page of an image file, in order. The file is opened and read once (so pipes and
// process substitutions work), then recognised by its content: Windows bitmaps, TIFF (libtiff),
// PBM/PGM/PPM and JPEG (libjpeg) with our own readers, everything else (PNG, GIF, WebP ...)
// through Qt's. 1-bit images stay 1-bit with paper as 1; everything else becomes 24-bit colour.
// Pages are brought to square pixels. Throws ImagingError naming the file and what is wrong.
std::vector<DecodedPage> ReadImageFile(const QString& path, const ImageReadOptions& options = {});

// The same, handing each page to `deliver` as soon as it is read, so that a caller can code and
// free pages while the rest of a long file is still being read.
void ReadImageFilePages(const QString& path, const ImageReadOptions& options,
                        const std::function<void(DecodedPage)>& deliver);

// The same over bytes already in memory; `name` is what messages call them.
void ReadImageBytes(const std::uint8_t* data, std::size_t size, const QString& name,
                    const ImageReadOptions& options,
                    const std::function<void(DecodedPage)>& deliver);

// What the headers of the bytes tell of the pages ReadImageBytes gives for them, recognised the
// same way; only the headers are looked at (all of them, for files of many pages).
ImageOutline OutlineImageBytes(const std::uint8_t* data, std::size_t size);

// The same for a file on disk, opened once; pages 1 and no bytes known when it cannot be read.
// The formats read one page at a time are outlined from the few bytes of their headers, read
// where they lie, and any other file from its first megabyte.
ImageOutline OutlineImageFile(const QString& path);

// Page `index` (from 0) of the file's outline read alone, when the outline lists its pages, as
// ReadImageFile gives it; only the page's own bytes of the file are read. Throws ImagingError
// naming the file and the page.
DecodedPage ReadImageFilePage(const QString& path, const ImageReadOptions& options,
                              const ImageOutline& outline, std::size_t index);

} // namespace folvane
