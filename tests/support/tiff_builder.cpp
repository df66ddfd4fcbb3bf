#include "support/tiff_builder.h"

#include <string.h>

TiffBuilder::TiffBuilder(ByteOrder order) : order_(order), directories_(1) {}

void TiffBuilder::PutWord(std::vector<uint8_t> *out, uint16_t value) const {
    if (order_ == ByteOrder::Big) {
        out->push_back(static_cast<uint8_t>(value >> 8));
        out->push_back(static_cast<uint8_t>(value));
    } else {
        out->push_back(static_cast<uint8_t>(value));
        out->push_back(static_cast<uint8_t>(value >> 8));
    }
}

void TiffBuilder::PutLong(std::vector<uint8_t> *out, uint32_t value) const {
    if (order_ == ByteOrder::Big) {
        PutWord(out, static_cast<uint16_t>(value >> 16));
        PutWord(out, static_cast<uint16_t>(value));
    } else {
        PutWord(out, static_cast<uint16_t>(value));
        PutWord(out, static_cast<uint16_t>(value >> 16));
    }
}

uint32_t TiffBuilder::AddBlob(const std::vector<uint8_t> &bytes) {
    if (blobs_.size() % 2) blobs_.push_back(0);
    uint32_t offset = static_cast<uint32_t>(8 + blobs_.size());
    blobs_.insert(blobs_.end(), bytes.begin(), bytes.end());
    return offset;
}

TiffBuilder &TiffBuilder::Entry(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values) {
    std::vector<uint8_t> encoded;
    uint32_t count = static_cast<uint32_t>(values.size());
    for (uint32_t value : values) {
        switch (type) {
        case kTypeByte:
        case kTypeAscii:
            encoded.push_back(static_cast<uint8_t>(value));
            break;
        case kTypeShort:
            PutWord(&encoded, static_cast<uint16_t>(value));
            break;
        default:
            PutLong(&encoded, value);
            break;
        }
    }
    if (type == kTypeRational) count /= 2;
    RawEntryData entry = {tag, type, count, {0, 0, 0, 0}};
    if (encoded.size() <= 4) {
        memcpy(entry.field, encoded.data(), encoded.size());
    } else {
        std::vector<uint8_t> field;
        PutLong(&field, AddBlob(encoded));
        memcpy(entry.field, field.data(), 4);
    }
    directories_.back().entries.push_back(entry);
    return *this;
}

TiffBuilder &TiffBuilder::Drop(uint16_t tag) {
    std::vector<RawEntryData> &entries = directories_.back().entries;
    std::vector<RawEntryData> kept;
    for (const RawEntryData &entry : entries)
        if (entry.tag != tag) kept.push_back(entry);
    entries = kept;
    return *this;
}

TiffBuilder &TiffBuilder::Short(uint16_t tag, const std::vector<uint32_t> &values) {
    return Entry(tag, kTypeShort, values);
}

TiffBuilder &TiffBuilder::Long(uint16_t tag, const std::vector<uint32_t> &values) {
    return Entry(tag, kTypeLong, values);
}

TiffBuilder &TiffBuilder::Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    return Entry(tag, kTypeRational, {numerator, denominator});
}

TiffBuilder &TiffBuilder::RawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField) {
    std::vector<uint8_t> field;
    PutLong(&field, valueField);
    return RawEntryBytes(tag, type, count, field.data());
}

TiffBuilder &TiffBuilder::RawEntryBytes(uint16_t tag, uint16_t type, uint32_t count,
                                        const uint8_t field[4]) {
    RawEntryData entry = {tag, type, count, {field[0], field[1], field[2], field[3]}};
    directories_.back().entries.push_back(entry);
    return *this;
}

TiffBuilder &TiffBuilder::Strips(const std::vector<std::vector<uint8_t>> &strips) {
    std::vector<uint32_t> offsets, counts;
    for (const auto &strip : strips) {
        offsets.push_back(AddBlob(strip));
        counts.push_back(static_cast<uint32_t>(strip.size()));
    }
    Long(kStripOffsets, offsets);
    Long(kStripByteCounts, counts);
    return *this;
}

TiffBuilder &TiffBuilder::NextDirectory() {
    directories_.emplace_back();
    return *this;
}

TiffBuilder &TiffBuilder::LinkDirectory(int from, int to) {
    directories_.at(from).linkOverridden = true;
    directories_.at(from).linkIsOffset = false;
    directories_.at(from).linkTo = to;
    return *this;
}

TiffBuilder &TiffBuilder::LinkDirectoryToOffset(int from, uint32_t offset) {
    directories_.at(from).linkOverridden = true;
    directories_.at(from).linkIsOffset = true;
    directories_.at(from).linkOffset = offset;
    return *this;
}

TiffBuilder &TiffBuilder::Version(uint16_t version) {
    version_ = version;
    return *this;
}

TiffBuilder &TiffBuilder::FirstDirectoryOffset(uint32_t offset) {
    firstOverridden_ = true;
    firstOffset_ = offset;
    return *this;
}

std::vector<uint8_t> TiffBuilder::Build() {
    std::vector<uint8_t> out;
    out.push_back(order_ == ByteOrder::Big ? 'M' : 'I');
    out.push_back(order_ == ByteOrder::Big ? 'M' : 'I');
    PutWord(&out, version_);
    uint32_t position = static_cast<uint32_t>(8 + blobs_.size());
    if (position % 2) position++;
    directoryOffsets_.clear();
    for (const Directory &directory : directories_) {
        directoryOffsets_.push_back(position);
        position += static_cast<uint32_t>(2 + 12 * directory.entries.size() + 4);
    }
    PutLong(&out, firstOverridden_ ? firstOffset_ : directoryOffsets_[0]);
    out.insert(out.end(), blobs_.begin(), blobs_.end());
    if (out.size() % 2) out.push_back(0);
    for (size_t i = 0; i < directories_.size(); i++) {
        const Directory &directory = directories_[i];
        PutWord(&out, static_cast<uint16_t>(directory.entries.size()));
        for (const RawEntryData &entry : directory.entries) {
            PutWord(&out, entry.tag);
            PutWord(&out, entry.type);
            PutLong(&out, entry.count);
            out.insert(out.end(), entry.field, entry.field + 4);
        }
        uint32_t next = i + 1 < directories_.size() ? directoryOffsets_[i + 1] : 0;
        if (directory.linkOverridden) {
            next = directory.linkIsOffset ? directory.linkOffset
                   : directory.linkTo < 0 ? 0
                                          : directoryOffsets_.at(directory.linkTo);
        }
        PutLong(&out, next);
    }
    return out;
}

TiffBuilder &AddImage(TiffBuilder &tiff, const ImageSpec &image,
                      const std::vector<std::vector<uint8_t>> &strips) {
    const uint32_t bits = image.bitsPerSample;
    tiff.Long(kImageWidth, {image.width}).Long(kImageLength, {image.height});
    if (image.samples == 3)
        tiff.Short(kBitsPerSample, {bits, bits, bits});
    else
        tiff.Short(kBitsPerSample, {bits});
    tiff.Short(kCompression, {image.compression}).Short(kPhotometric, {image.photometric});
    tiff.Short(kSamplesPerPixel, {image.samples}).Long(kRowsPerStrip, {image.rowsPerStrip});
    tiff.Strips(strips);
    return tiff;
}

std::vector<uint8_t> BuildFilledBilevelImage(uint32_t width, uint32_t height, uint8_t value,
                                             uint32_t rows) {
    std::vector<uint8_t> row;
    for (uint32_t left = (width + 7) / 8; left > 0;) {
        uint32_t run = left < 128 ? left : 128;
        // A repeat run of 1 is 0 (a literal of one byte): the same two bytes.
        row.push_back(static_cast<uint8_t>((257 - run) & 0xFF));
        row.push_back(value);
        left -= run;
    }
    std::vector<uint8_t> strip;
    strip.reserve(row.size() * rows);
    for (uint32_t y = 0; y < rows; y++) strip.insert(strip.end(), row.begin(), row.end());
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(width, height).Bits(1).Compression(32773).WhiteIsZero(), {strip});
    return tiff.Build();
}
