#pragma once

#include "ByteBuffer.h"
#include "EncoderContext.h"
#include "JpegSettings.h"
#include "PageImageView.h"

namespace folvane {

// Size of the staging buffer between libjpeg and the output buffer.
constexpr std::size_t kJpegStagingBytes = 65536;

// Appends a complete JPEG file image of the page, made with the record's JPEG settings. A page
// without pixels sets the abort flag and appends nothing. A libjpeg error sets the abort flag and
// throws EJpegException with the library's message.
void EncodeJpeg(ByteBuffer& out, const PageImageView& image, const JpegSettings& settings,
                EncoderContext& context);

} // namespace folvane
