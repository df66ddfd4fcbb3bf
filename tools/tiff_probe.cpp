/*
 * Walks the directories of a TIFF held in memory and turns a result code of the filter into words
 * on why the file was refused. ExplainFailure brings it together: it answers from the leading
 * bytes or the bitmap's size where they suffice, else has ProbeTiff collect the directories, takes
 * the one ChosenDirectory picks and lets ExplainDirectory match its fields against the code. The
 * bytes may be damaged, so offsets taken from them are checked against the size before they are
 * followed. An empty string means that no explanation was found.
 */
#include "tiff_probe.h"

#include <string.h>

#include <unordered_set>

#include "tifffilter.h"

namespace {

// Directories followed at most: far more than any document has, few enough
// that a chain built to be long costs nothing.
const size_t kMostDirectories = 65536;

// Reads numbers in the file's own byte order, big being true for "MM". Short and Long check no
// bounds: the caller must have asked Has about those bytes first. They go byte by byte, so an odd
// offset is no problem.
struct Reader {
    const uint8_t *data;
    size_t size;
    bool big;

    bool Has(uint64_t offset, uint64_t length) const {
        // Subtracts instead of adding, so that a huge offset or length cannot wrap round. With 100
        // bytes, offset 98 and length 4 fail, as 4 > 2.
        return offset <= size && length <= size - offset;
    }
    uint32_t Short(uint64_t at) const {
        const uint8_t *p = data + at;
        return big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    }
    uint32_t Long(uint64_t at) const {
        const uint8_t *p = data + at;
        // The top byte is widened before the shift: as a plain int, a byte of 0x80 or more would
        // be shifted into the sign bit.
        return big ? ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                   : p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    }
};

// The first value of an entry of type SHORT or LONG (inline or at its offset).
uint32_t FirstValue(const Reader &reader, uint64_t entry) {
    uint32_t type = reader.Short(entry + 2);
    uint32_t count = reader.Long(entry + 4);
    // Types other than SHORT (3) are taken as four bytes wide; for an entry of another type the
    // result means something only if the caller knows so.
    uint32_t size = type == 3 ? 2 : 4;
    uint64_t at = entry + 8;
    // Up to four bytes of values stand in the entry itself, otherwise it holds their offset. Three
    // SHORTs (8, 8, 8) take 6 bytes, so they are read from the offset and 8 is returned. An offset
    // outside the file gives 0.
    if ((uint64_t)count * size > 4) {
        at = reader.Long(entry + 8);
        if (!reader.Has(at, size)) return 0;
    }
    // An inline SHORT fills the first two bytes of the field. Read as a LONG, an 8 in an "MM" file
    // would come out as 524288.
    return type == 3 ? reader.Short(at) : reader.Long(at);
}

// A rational is two LONGs, numerator then denominator, too long to stand inline. On false, out is
// left as it was; a zero denominator is passed on unchecked.
bool ReadRational(const Reader &reader, uint64_t entry, uint32_t out[2]) {
    uint32_t at = reader.Long(entry + 8);
    if (!reader.Has(at, 8)) return false;
    out[0] = reader.Long(at);
    out[1] = reader.Long(at + 4);
    return true;
}

// The caller has checked that all count entries lie within the data. The values set before the
// loop are the TIFF defaults for absent tags; if a tag comes twice, the later entry wins for plain
// values, while the flags page, passedOver and tiled stay set once set.
void ReadDirectory(const Reader &reader, uint32_t offset, uint32_t count, ProbedDirectory *d) {
    memset(d, 0, sizeof *d);
    d->offset = offset;
    d->bitsPerSample = 1;
    d->bitsPerSampleCount = 1;
    d->samplesPerPixel = 1;
    d->compression = 1;
    d->predictor = 1;
    d->planarConfiguration = 1;
    d->orientation = 1;
    d->sampleFormat = 1;
    d->resolutionUnit = 2;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t entry = offset + 2 + 12ull * i;
        uint32_t tag = reader.Short(entry);
        uint32_t value = FirstValue(reader, entry);
        switch (tag) {
        case 254:
            // Bit 1 marks a page, bit 0 a reduced image and bit 2 a transparency mask. A value of
            // 3 therefore sets both page and passedOver, which ChosenDirectory still accepts.
            if (value & 2) d->page = true;
            if (value & 5) d->passedOver = true;
            break;
        case 255:
            if (value == 3) d->page = true;
            if (value == 2) d->passedOver = true;
            break;
        case 258:
            d->bitsPerSample = value;
            // The number of values is kept beside the first of them: 8, 8, 8 gives 8 here and a
            // count of 3.
            d->bitsPerSampleCount = reader.Long(entry + 4);
            break;
        case 259: d->compression = value; break;
        case 262:
            d->photometric = value;
            d->hasPhotometric = true;
            if (value == 4) d->passedOver = true;
            break;
        case 274: d->orientation = value; break;
        case 277: d->samplesPerPixel = value; break;
        case 282: d->hasXResolution = ReadRational(reader, entry, d->xResolution); break;
        case 283: d->hasYResolution = ReadRational(reader, entry, d->yResolution); break;
        case 284: d->planarConfiguration = value; break;
        case 296: d->resolutionUnit = value; break;
        case 317: d->predictor = value; break;
        case 322: case 323: case 324: case 325: d->tiled = true; break;
        // The count is the number of extra samples; the values only say what kind they are.
        case 338: d->extraSamples = reader.Long(entry + 4); break;
        case 339: d->sampleFormat = value; break;
        default: break;
        }
    }
}

std::string Plural(uint32_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "4 samples per pixel (CMYK)"
std::string DescribeSamples(const ProbedDirectory &d) {
    std::string what = Plural(d.samplesPerPixel, "sample per pixel", "samples per pixel");
    if (d.photometric == 5) return what + " (CMYK)";
    if (d.extraSamples > 0 && d.photometric == 2) return what + " (RGB with alpha)";
    // Photometric 0 and 1 are the two gray kinds; an absent tag also reads as 0 here.
    if (d.extraSamples > 0 && d.photometric <= 1) return what + " (gray with alpha)";
    return what;
}

// The tests run in order and the first that fits names the cause, so moving one can change the
// text for a file with several oddities. With decoding set, the header had been accepted and the
// failure came later.
std::string ExplainDirectory(const ProbedDirectory &d, uint16_t result, bool decoding) {
    switch (result) {
    case FILTER_ERR_BAD_DATA:
        if (decoding) return "the strip data is damaged";
        if (d.page) return "a page of a multi-page document";
        if (d.tiled) return "tiled images are not read";
        if (d.bitsPerSampleCount != 1 && d.bitsPerSampleCount != 3) return DescribeSamples(d);
        if (d.planarConfiguration != 1)
            return "separate colour planes (PlanarConfiguration " +
                   std::to_string(d.planarConfiguration) + ")";
        if (d.orientation != 1) return "Orientation " + std::to_string(d.orientation);
        if (d.samplesPerPixel == 3 && d.hasPhotometric && d.photometric != 2) {
            const char *name = PhotometricName(d.photometric);
            // An empty name leaves the brackets out: 6 gives "colour space 6 (YCbCr) is not read",
            // an unlisted 7 just "colour space 7 is not read".
            return "colour space " + std::to_string(d.photometric) +
                   (*name ? std::string(" (") + name + ")" : std::string()) + " is not read";
        }
        return "";
    case FILTER_ERR_COMPRESSION: {
        if (decoding && d.predictor == 2)
            return "horizontal differencing is read only on 8-bit gray and 24-bit RGB images";
        if (d.compression != 1 && d.compression != 2 && d.compression != 5 &&
            d.compression != 32773) {
            const char *name = CompressionName(d.compression);
            return "Compression " + std::to_string(d.compression) +
                   (*name ? std::string(" (") + name + ")" : std::string()) + " is not read";
        }
        if (d.predictor != 1 && d.predictor != 2)
            return "Predictor " + std::to_string(d.predictor) +
                   (d.predictor == 3 ? " (floating point)" : "") + " is not read";
        return "";
    }
    case FILTER_ERR_PIXEL_FORMAT:
        if (d.bitsPerSample != 1 && d.bitsPerSample != 4 && d.bitsPerSample != 8)
            return Plural(d.bitsPerSample, "bit per sample", "bits per sample") +
                   (d.sampleFormat == 3 ? " (floating point)" : "");
        if (d.samplesPerPixel != 1 && d.samplesPerPixel != 3) return DescribeSamples(d);
        if (d.bitsPerSampleCount == 3) return "three samples that are not all 8-bit";
        // With the earlier cases ruled out, the combination is at fault: 4 bits in 3 samples gives
        // "12 bits per pixel".
        return Plural(d.bitsPerSample * d.samplesPerPixel, "bit per pixel", "bits per pixel");
    default:
        return "";
    }
}

}  // namespace

// Resets the probe first, so one used before keeps nothing. When the chain breaks, the directories
// read up to there stay in the list and chainBroken is set.
void ProbeTiff(const uint8_t *data, size_t size, TiffProbe *probe) {
    probe->tiffHeader = false;
    probe->version = 0;
    probe->directories.clear();
    probe->chainBroken = false;
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return;
    Reader reader = {data, size, data[0] == 'M'};
    probe->tiffHeader = true;
    probe->version = reader.Short(2);
    // Another version may lay out its directories differently, so only the number is kept, for
    // ExplainFailure to report.
    if (probe->version != 42) return;
    std::unordered_set<uint32_t> seen;
    uint32_t offset = reader.Long(4);
    while (offset != 0) {
        // An offset seen before means the chain loops, which would otherwise go on until the limit
        // on directories.
        if (offset < 8 || !reader.Has(offset, 2) || probe->directories.size() >= kMostDirectories ||
            !seen.insert(offset).second) {
            probe->chainBroken = true;
            return;
        }
        uint32_t count = reader.Short(offset);
        // Covers the 12-byte entries and the 4-byte link after them. Ten entries at offset 8 start
        // at 10, and the link is at 130.
        if (!reader.Has(offset + 2ull, 12ull * count + 4)) {
            probe->chainBroken = true;
            return;
        }
        ProbedDirectory directory;
        ReadDirectory(reader, offset, count, &directory);
        probe->directories.push_back(directory);
        offset = reader.Long(offset + 2ull + 12ull * count);
    }
}

// The result points into probe.directories, so it holds only while the probe lives unchanged. It
// is null when there is no directory or all are passed over without being pages.
const ProbedDirectory *ChosenDirectory(const TiffProbe &probe) {
    for (const ProbedDirectory &directory : probe.directories) {
        if (!directory.passedOver || directory.page) return &directory;
    }
    return nullptr;
}

std::string NameFileKind(const uint8_t *data, size_t size) {
    struct Kind {
        const char *magic;
        size_t length;
        const char *name;
    };
    static const Kind kKinds[] = {
        {"\xFF\xD8\xFF", 3, "a JPEG file"},     {"\x89PNG", 4, "a PNG file"},
        {"GIF8", 4, "a GIF file"},              {"BM", 2, "a BMP file"},
        {"%PDF", 4, "a PDF file"},              {"\xD7\xCD\xC6\x9A", 4, "a placeable WMF file"},
        {"\x00\x00\x00\x0CjP  ", 8, "a JPEG 2000 file"},
    };
    for (const Kind &kind : kKinds) {
        // The length is stated per kind because the JPEG 2000 signature begins with zero bytes, at
        // which a string comparison would stop.
        if (size >= kind.length && memcmp(data, kind.magic, kind.length) == 0) return kind.name;
    }
    return "";
}

std::string ExplainFailure(const uint8_t *data, size_t size, uint16_t result, bool converting) {
    uint32_t dimensions[2];
    // The size test comes before the cast, which would cut off a larger size. GetImageInfo
    // succeeding means the header was accepted, so dimensions may be used only when decoding is
    // true.
    const bool decoding = converting && size <= UINT32_MAX &&
                          GetImageInfo(data, static_cast<uint32_t>(size), dimensions, nullptr) ==
                              FILTER_OK;
    if (result == FILTER_ERR_BYTE_ORDER) {
        std::string kind = NameFileKind(data, size);
        return kind.empty() ? "" : kind + ", not a TIFF";
    }
    if (result == FILTER_ERR_NO_MEMORY && decoding) {
        // The bitmap is what takes memory: say how much.
        uint64_t stride = ((uint64_t)dimensions[0] * 3 + 3) & ~(uint64_t)3;
        // Rows are padded to a multiple of 4 bytes (5 pixels take 15, so 16) and the total is
        // rounded up: 1000 x 1000 pixels are 3,000,000 bytes, given as 3 MiB.
        uint64_t mebibytes = (stride * dimensions[1] + (1 << 20) - 1) >> 20;
        return "a 24-bit bitmap of " + std::to_string(dimensions[0]) + " x " +
               std::to_string(dimensions[1]) + " pixels takes " + std::to_string(mebibytes) +
               " MiB" + (stride * dimensions[1] >= 0x80000000u ? ", over the 2 GiB a bitmap may have" : "");
    }
    TiffProbe probe;
    ProbeTiff(data, size, &probe);
    if (result == FILTER_ERR_VERSION && probe.tiffHeader) {
        if (probe.version == 43) return "BigTIFF (version 43) is not read";
        return "version " + std::to_string(probe.version) + ", where TIFF has 42";
    }
    if (result == FILTER_ERR_UNRECOGNIZED && size <= 8)
        return size == 0 ? "the file is empty" : "only " + Plural((uint32_t)size, "byte", "bytes");
    // A page is refused wherever it stands in the chain up to the image read.
    for (const ProbedDirectory &directory : probe.directories) {
        if (directory.page && result == FILTER_ERR_BAD_DATA && !decoding)
            return "a page of a multi-page document";
        // Directories after the first one not passed over play no part in the refusal.
        if (!directory.passedOver) break;
    }
    const ProbedDirectory *chosen = ChosenDirectory(probe);
    if (chosen == nullptr) return "";
    return ExplainDirectory(*chosen, result, decoding);
}

// Gives an empty string, never null, for a number not listed; callers test the first character.
const char *CompressionName(uint32_t compression) {
    switch (compression) {
    case 1: return "none";
    case 2: return "CCITT modified Huffman";
    case 3: return "CCITT Group 3";
    case 4: return "CCITT Group 4";
    case 5: return "LZW";
    case 6: return "old-style JPEG";
    case 7: return "JPEG";
    case 8: case 32946: return "Deflate";
    case 32773: return "PackBits";
    case 34676: return "SGI LogLuv";
    case 34712: return "JPEG 2000";
    case 34887: return "LERC";
    case 34925: return "LZMA";
    case 50000: return "Zstandard";
    case 50001: return "WebP";
    case 50002: return "JPEG XL";
    default: return "";
    }
}

const char *PhotometricName(uint32_t photometric) {
    switch (photometric) {
    case 0: return "WhiteIsZero";
    case 1: return "BlackIsZero";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "transparency mask";
    case 5: return "CMYK";
    case 6: return "YCbCr";
    case 8: return "CIE L*a*b*";
    case 9: return "ICC L*a*b*";
    case 10: return "ITU L*a*b*";
    default: return "";
    }
}
