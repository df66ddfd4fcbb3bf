// A small TIFF writer for test fixtures: every byte that matters is visible in
// the test that builds it.
//
//   TiffBuilder tiff(ByteOrder::Big);
//   tiff.Short(kImageWidth, {10}).Short(kImageLength, {3}).Short(kBitsPerSample, {1}).Strips({rows});
//   std::vector<uint8_t> file = tiff.Build();
//
// Layout: the 8-byte header, then every blob (out-of-entry values, strip data)
// in the order added, then the directories in order. Entries are written in
// the order added, not sorted. Offsets of blobs are known when they are added.
#ifndef TIFFFILTER_TESTS_TIFF_BUILDER_H
#define TIFFFILTER_TESTS_TIFF_BUILDER_H

#include <stdint.h>

#include <vector>

#include "tiff/tags.h"

enum class ByteOrder { Little, Big };

class TiffBuilder {
public:
    explicit TiffBuilder(ByteOrder order = ByteOrder::Little);

    // Entries of the current directory. Values that do not fit in the 4-byte
    // field go to a blob; RATIONAL values are given as numerator, denominator pairs.
    TiffBuilder &Entry(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values);
    TiffBuilder &Short(uint16_t tag, const std::vector<uint32_t> &values);
    TiffBuilder &Long(uint16_t tag, const std::vector<uint32_t> &values);
    TiffBuilder &Rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    // An entry whose count and value field are given as they are (the field as a
    // 32-bit number in the file's byte order).
    TiffBuilder &RawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
    // An entry whose value field holds exactly these four bytes.
    TiffBuilder &RawEntryBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]);

    // Removes the current directory's entries of `tag` so far: the next entry
    // of it stands alone, where a reader takes either the first or the last
    // of a tag given twice.
    TiffBuilder &Drop(uint16_t tag);

    // Adds the strips as blobs with StripOffsets and StripByteCounts (LONG) entries.
    TiffBuilder &Strips(const std::vector<std::vector<uint8_t>> &strips);

    // Adds bytes to the blob area (2-byte aligned) and returns their offset.
    uint32_t AddBlob(const std::vector<uint8_t> &bytes);

    // Starts the next directory of the chain.
    TiffBuilder &NextDirectory();
    // Makes directory `from` link to directory `to` instead of the next one
    // (to = -1: end the chain there).
    TiffBuilder &LinkDirectory(int from, int to);
    // Writes this value as the next-directory offset of directory `from`.
    TiffBuilder &LinkDirectoryToOffset(int from, uint32_t offset);
    // Overrides the version number or the first-directory offset of the header.
    TiffBuilder &Version(uint16_t version);
    TiffBuilder &FirstDirectoryOffset(uint32_t offset);

    std::vector<uint8_t> Build();
    // Offset of directory i in the last Build().
    uint32_t DirectoryOffset(int i) const { return directoryOffsets_.at(i); }

    void PutWord(std::vector<uint8_t> *out, uint16_t value) const;
    void PutLong(std::vector<uint8_t> *out, uint32_t value) const;

private:
    struct RawEntryData {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint8_t field[4];
    };
    struct Directory {
        std::vector<RawEntryData> entries;
        bool linkOverridden = false;
        bool linkIsOffset = false;
        int linkTo = 0;
        uint32_t linkOffset = 0;
    };

    ByteOrder order_;
    std::vector<uint8_t> blobs_;
    std::vector<Directory> directories_;
    std::vector<uint32_t> directoryOffsets_;
    uint16_t version_ = 42;
    bool firstOverridden_ = false;
    uint32_t firstOffset_ = 0;
};

// The facts of a plain image directory, with named defaults: an uncompressed
// 8-bit BlackIsZero image in one strip. Change what a test is about:
//   ImageSpec(10, 3).Bits(1).WhiteIsZero().RowsPerStrip(1)
struct ImageSpec {
    ImageSpec(uint32_t w, uint32_t h) : width(w), height(h), rowsPerStrip(h) {}
    ImageSpec &Bits(uint32_t value) { bitsPerSample = value; return *this; }
    ImageSpec &Samples(uint32_t value) { samples = value; return *this; }
    ImageSpec &Compression(uint32_t value) { compression = value; return *this; }
    ImageSpec &Photometric(uint32_t value) { photometric = value; return *this; }
    ImageSpec &WhiteIsZero() { return Photometric(0); }
    ImageSpec &Palette() { return Photometric(3); }
    // Three 8-bit samples, PhotometricInterpretation RGB.
    ImageSpec &Rgb() { return Bits(8).Samples(3).Photometric(2); }
    ImageSpec &RowsPerStrip(uint32_t value) { rowsPerStrip = value; return *this; }

    uint32_t width;
    uint32_t height;
    uint32_t rowsPerStrip;
    uint32_t bitsPerSample = 8;
    uint32_t samples = 1;
    uint32_t compression = 1;
    uint32_t photometric = 1;
};

// A plain image directory: ImageWidth, ImageLength, BitsPerSample (one value,
// or three for samples 3), Compression, Photometric, SamplesPerPixel,
// RowsPerStrip, then the strips. Further entries can be added afterwards.
TiffBuilder &AddImage(TiffBuilder &tiff, const ImageSpec &image,
                      const std::vector<std::vector<uint8_t>> &strips);

// A 1-bit image of one byte value throughout, `rows` rows in one PackBits
// strip: each row in repeat runs of at most 128 bytes, so that pictures of
// many megapixels come from files of a few hundred kilobytes.
std::vector<uint8_t> BuildFilledBilevelImage(uint32_t width, uint32_t height, uint8_t value,
                                             uint32_t rows);

#endif
