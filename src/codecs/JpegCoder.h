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
// throws EJpegException with the library's message. Given helpers in the context, a large page
// is coded in bands at once and the file has restart markers between them; its pixels decode
// the same as those of the file coded in one pass.
void EncodeJpeg(ByteBuffer& out, const PageImageView& image, const JpegSettings& settings,
                EncoderContext& context);

} // namespace folvane
