/*
 * Codes and decodes images with libtiff without touching the disk, to give results to compare
 * against. libtiff is handed a set of callbacks that read, write and seek in a growing byte
 * buffer, so a whole TIFF file is built in memory. Encoding writes the raster as a single strip
 * and then either reports the file's size or reopens the file to take out the coded bytes.
 * Decoding goes the other way: the coded bytes are wrapped in a TIFF file with matching tags,
 * which is reopened and read. The position belongs to the buffer, so it must be rewound between
 * writing and reading.
 */
#include "TiffReference.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tiffio.h>

namespace folvane::test {
namespace {

struct MemoryFile {
    ByteBuffer bytes;
    toff_t position = 0;
};

MemoryFile& FileOf(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tsize_t ReadMemory(thandle_t handle, tdata_t buffer, tsize_t size) {
    MemoryFile& file = FileOf(handle);
    // A position at or past the end gives 0 bytes; subtracting without the test would wrap round
    // to a huge count.
    const toff_t available =
        file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    const auto count = std::min<toff_t>(available, static_cast<toff_t>(size));
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tsize_t>(count);
}

tsize_t WriteMemory(thandle_t handle, tdata_t buffer, tsize_t size) {
    MemoryFile& file = FileOf(handle);
    const auto count = static_cast<toff_t>(size);
    // The buffer grows only when the write passes its end, so going back to patch earlier bytes,
    // such as an offset in the header, leaves the size alone.
    if (file.position + count > file.bytes.size()) {
        file.bytes.resize(file.position + count);
    }
    std::memcpy(file.bytes.data() + file.position, buffer, count);
    file.position += count;
    return size;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = FileOf(handle);
    switch (whence) {
    case SEEK_SET:
        // Positions are not held to the current size; a later write past the end enlarges the
        // buffer.
        file.position = offset;
        break;
    case SEEK_CUR:
        file.position += offset;
        break;
    case SEEK_END:
        file.position = file.bytes.size() + offset;
        break;
    }
    return file.position;
}

int CloseMemory(thandle_t) {
    // Nothing is released, since the buffer belongs to the caller and must outlive the handle to
    // be read afterwards.
    return 0;
}

toff_t SizeOfMemory(thandle_t handle) {
    return FileOf(handle).bytes.size();
}

int MapNothing(thandle_t, tdata_t*, toff_t*) {
    // Zero tells libtiff that the file cannot be mapped, so it uses the read callback instead.
    return 0;
}

void UnmapNothing(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemory(MemoryFile& file, const char* mode) {
    // The handler is global to libtiff, so warnings stay off for the rest of the process.
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFClientOpen("memory", mode, &file, ReadMemory, WriteMemory, SeekMemory,
                                CloseMemory, SizeOfMemory, MapNothing, UnmapNothing);
    if (tiff == nullptr) {
        throw std::runtime_error("libtiff cannot open a memory file");
    }
    return tiff;
}

void SetLayout(TIFF* tiff, std::int32_t width, std::int32_t height, int bitsPerSample,
               int samplesPerPixel, TiffCoding coding) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // As many rows to a strip as the image has puts everything in strip 0, the only one the other
    // functions touch.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    switch (coding) {
    case TiffCoding::G4:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        break;
    case TiffCoding::G3TwoD:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // This tag belongs to the Group 3 codec, so libtiff accepts it only once that compression
        // is set.
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
        break;
    case TiffCoding::Lzw:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        break;
    case TiffCoding::PackBits:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        break;
    }
}

std::size_t RasterBytes(std::int32_t width, std::int32_t height, int bitsPerSample,
                        int samplesPerPixel) {
    const auto rowBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerSample) *
                         static_cast<std::size_t>(samplesPerPixel);
    // Each row is rounded up before multiplying: 10 by 4 one-bit pixels take 2 * 4 = 8 bytes, not
    // the 5 that 40 bits would fill.
    return (rowBits + 7) / 8 * static_cast<std::size_t>(height);
}

ByteBuffer FirstRawStrip(MemoryFile& file) {
    // Writing left the position elsewhere, and libtiff expects the header where it starts reading.
    file.position = 0;
    TIFF* tiff = OpenMemory(file, "r");
    const tmsize_t size = TIFFRawStripSize(tiff, 0);
    ByteBuffer strip(static_cast<std::size_t>(size));
    // The raw call copies the coded bytes as stored, without decoding them.
    const tmsize_t got = TIFFReadRawStrip(tiff, 0, strip.data(), size);
    TIFFClose(tiff);
    if (got != size) {
        throw std::runtime_error("libtiff cannot read back its strip");
    }
    return strip;
}

std::size_t TiffEncodeInto(MemoryFile& file, const RasterRows& raster, TiffCoding coding) {
    TIFF* tiff = OpenMemory(file, "w");
    SetLayout(tiff, raster.width, raster.height, raster.bitsPerSample, raster.samplesPerPixel,
              coding);
    const std::size_t size =
        RasterBytes(raster.width, raster.height, raster.bitsPerSample, raster.samplesPerPixel);
    const tmsize_t written = TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint8_t*>(raster.rows),
                                                   static_cast<tmsize_t>(size));
    // Closing flushes the strip and writes the directory, so the buffer's size is final only after
    // it. It also comes before the check, so that a refusal does not leak the handle.
    TIFFClose(tiff);
    if (written < 0) {
        throw std::runtime_error("libtiff refused to code the image");
    }
    return file.bytes.size();
}

} // namespace

std::size_t TiffEncodeToMemory(const RasterRows& raster, TiffCoding coding) {
    MemoryFile file;
    return TiffEncodeInto(file, raster, coding);
}

ByteBuffer TiffEncode(const RasterRows& raster, TiffCoding coding) {
    MemoryFile file;
    TiffEncodeInto(file, raster, coding);
    // Only the strip is returned, without the header and directory around it, so it can be
    // compared with another coder's output.
    return FirstRawStrip(file);
}

ByteBuffer TiffDecode(const ByteBuffer& coded, std::int32_t width, std::int32_t height,
                      int bitsPerSample, int samplesPerPixel, TiffCoding coding) {
    MemoryFile file;
    TIFF* writer = OpenMemory(file, "w");
    SetLayout(writer, width, height, bitsPerSample, samplesPerPixel, coding);
    // The bytes go in as they are, without being coded again; the tags set above tell the reader
    // how to decode them.
    TIFFWriteRawStrip(writer, 0, const_cast<std::uint8_t*>(coded.data()),
                      static_cast<tmsize_t>(coded.size()));
    TIFFClose(writer);

    file.position = 0;
    TIFF* reader = OpenMemory(file, "r");
    // The buffer has the exact size the decoded rows must have, so a result that is short or an
    // error (-1) fails the comparison below and throws.
    ByteBuffer rows(RasterBytes(width, height, bitsPerSample, samplesPerPixel));
    const tmsize_t got =
        TIFFReadEncodedStrip(reader, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(reader);
    if (got != static_cast<tmsize_t>(rows.size())) {
        throw std::runtime_error("libtiff could not decode the data");
    }
    return rows;
}

} // namespace folvane::test
