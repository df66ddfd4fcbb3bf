// A small TIFF writer for test fixtures: every byte that matters is visible in
// the test that builds it.
//
//   TiffBuilder tiff(ByteOrder::Big);
//   tiff.Short(256, {10}).Short(257, {3}).Short(258, {1}).Strips({rows});
//   std::vector<uint8_t> file = tiff.Build();
//
// Layout: the 8-byte header, then every blob (out-of-entry values, strip data)
// in the order added, then the directories in order. Entries are written in
// the order added, not sorted. Offsets of blobs are known when they are added.
#ifndef TIFFFILTER_TESTS_TIFF_BUILDER_H
#define TIFFFILTER_TESTS_TIFF_BUILDER_H

#include <stdint.h>

#include <vector>

enum class ByteOrder { Little, Big };

enum TiffType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
};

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

// A plain image directory: ImageWidth, ImageLength, BitsPerSample (one value,
// or three 8s for samples 3), SamplesPerPixel, Compression, Photometric,
// RowsPerStrip, then the strips. Further entries can be added afterwards.
TiffBuilder &AddImage(TiffBuilder &tiff, uint32_t width, uint32_t height, uint32_t bitsPerSample,
                      uint32_t samples, uint32_t compression, uint32_t photometric,
                      uint32_t rowsPerStrip, const std::vector<std::vector<uint8_t>> &strips);

#endif
