#pragma once

#include "codecs/ByteBuffer.h"
#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"

namespace folvane::test {

// libjpeg called directly, the way its own examples do: the rows turned into red, green, blue
// and handed over one at a time, into a memory destination.
ByteBuffer LibjpegDirect(const PageImageView& bgrImage, const PageParams& params);

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    int components = 0;
    ByteBuffer pixels; // red, green, blue (or grey) rows
    int densityUnit = -1;
    int densityX = 0;
    int densityY = 0;
};
DecodedJpeg DecodeJpeg(const ByteBuffer& jpeg);

} // namespace folvane::test
