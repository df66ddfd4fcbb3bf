// The stand-in's memory DCs and metafile recorder: the sizes GDI writes for a
// large picture, the object table, and handles that are checked, not trusted.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "filter/render.h"
#include "platform/posix/standin.h"
#include "support/wmf_records.h"

namespace {

// Gives a 24-bit DIB section filled with a known pattern, and the same bytes in memoryRows in
// memory order, padding included, whichever way up the bitmap is. The caller deletes the bitmap.
HBITMAP MakeBitmap(int width, int height, bool topDown, std::vector<uint8_t> *memoryRows) {
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the first row in memory the top one.
    info.bmiHeader.biHeight = topDown ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bits, nullptr);
    // DIB rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, so (15 + 3) & ~3 =
    // 16.
    size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3;
    memoryRows->assign(stride * height, 0);
    // The pattern makes exchanged rows visible: with a stride of 16, row 0 starts with 0 and row 1
    // with 16 * 7 + 1 = 113.
    for (size_t i = 0; i < memoryRows->size(); i++) (*memoryRows)[i] = (uint8_t)(i * 7 + i / stride);
    if (bits != nullptr) memcpy(bits, memoryRows->data(), memoryRows->size());
    return bitmap;
}

// The filter's drawing calls on one bitmap; deletePalette false leaves the
// halftone palette alive until after the close.
HMETAFILE RecordFilterCalls(HBITMAP bitmap, int width, int height, bool deletePalette = true) {
    HDC recording = CreateMetaFileA(nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    // BitBlt reads from whatever bitmap the memory DC holds. The one it held before is kept so
    // that it can be put back.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    SetStretchBltMode(recording, COLORONCOLOR);
    HPALETTE palette = CreateHalftonePalette();
    SelectPalette(recording, palette, TRUE);
    RealizePalette(recording);
    SetWindowOrgEx(recording, 0, 0, nullptr);
    SetWindowExtEx(recording, width, height, nullptr);
    BitBlt(recording, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // The stock palette takes the halftone palette's place first, so that the latter is no longer
    // selected when it is deleted.
    SelectPalette(recording, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
    if (deletePalette) DeleteObject(palette);
    // Closing uses up the recording DC, which is why only the memory DC is deleted below.
    HMETAFILE metafile = CloseMetaFile(recording);
    if (!deletePalette) DeleteObject(palette);
    // Lets go of the caller's bitmap: DeleteObject refuses one that is still selected.
    SelectObject(memory, previous);
    DeleteDC(memory);
    return metafile;
}

// What the real GDI wrote for a 300 x 300 picture: the blit's record is far
// beyond 16 bits of words.
TEST(Recorder, LargePictureSizesAreThirtyTwoBit) {
    std::vector<uint8_t> rows;
    HBITMAP bitmap = MakeBitmap(300, 300, true, &rows);
    HMETAFILE metafile = RecordFilterCalls(bitmap, 300, 300);
    ASSERT_NE(metafile, nullptr);
    Wmf wmf;
    std::vector<uint8_t> bytes = MetafileBytes(metafile);
    EXPECT_EQ(bytes.size(), 271260u);
    ASSERT_EQ(ParseWmf(bytes, &wmf), "");
    // In 16-bit words, half of the byte count: 271260 / 2.
    EXPECT_EQ(wmf.sizeWords, 135630u);
    // The blit: 3 words of size and function, 8 of arguments, 20 of BITMAPINFOHEADER and 300 * 900
    // / 2 = 135000 of pixels.
    EXPECT_EQ(wmf.largestRecord, 135031u);
    ExpectSameRecording(wmf, ExpectedFilterRecording(300, 300, rows));
    EXPECT_TRUE(DeleteMetaFile(metafile));
    EXPECT_TRUE(DeleteObject(bitmap));
}

// A bottom-up bitmap is already in the DIB's row order.
TEST(Recorder, BottomUpSourceKeepsItsRowOrder) {
    std::vector<uint8_t> memoryRows;
    HBITMAP bitmap = MakeBitmap(5, 3, false, &memoryRows);
    HMETAFILE metafile = RecordFilterCalls(bitmap, 5, 3);
    Wmf wmf;
    ASSERT_EQ(ParseWmf(MetafileBytes(metafile), &wmf), "");
    // Selecting a palette for the first time writes two records, create and select. Stretch mode,
    // halftone palette (2), realize, origin and extent make six, so the blit has index 6; the
    // stock palette (2) and META_EOF bring the total to ten.
    ASSERT_EQ(wmf.records.size(), 10u);
    const WmfRecord &blit = wmf.records[6];
    ASSERT_EQ(blit.function, 0x0940);
    // For 5 x 3 the rows are 48 bytes, so 8 + 20 + 24 = 52 words.
    ASSERT_EQ(blit.params.size(), 8 + 20 + memoryRows.size() / 2);
    // The parameters are 16-bit words, so this skips 56 bytes: the blit's arguments and the
    // 40-byte header.
    const uint8_t *dib = reinterpret_cast<const uint8_t *>(blit.params.data() + 8 + 20);
    EXPECT_EQ(memcmp(dib, memoryRows.data(), memoryRows.size()), 0);
    // biHeight lies 8 bytes into the header. Positive means that the rows run from the bottom up.
    EXPECT_EQ(WmfLong(reinterpret_cast<const uint8_t *>(blit.params.data() + 8) + 8), 3u)
        << "positive height";
    DeleteMetaFile(metafile);
    DeleteObject(bitmap);
}

// The first selection creates the palette in slot 0 and selects it; the second only selects slot 0
// again. With META_EOF that makes four records and a table of one object.
TEST(Recorder, PaletteSeenTwiceKeepsItsSlot) {
    HPALETTE palette = CreateHalftonePalette();
    HDC recording = CreateMetaFileA(nullptr);
    SelectPalette(recording, palette, FALSE);
    SelectPalette(recording, palette, FALSE);
    HMETAFILE metafile = CloseMetaFile(recording);
    Wmf wmf;
    ASSERT_EQ(ParseWmf(MetafileBytes(metafile), &wmf), "");
    ASSERT_EQ(wmf.records.size(), 4u);
    EXPECT_EQ(wmf.records[0].function, 0x00F7);
    EXPECT_TRUE(wmf.records[1].params == std::vector<uint16_t>{0});
    EXPECT_TRUE(wmf.records[2].params == std::vector<uint16_t>{0});
    EXPECT_EQ(wmf.objects, 1);
    DeleteMetaFile(metafile);
    DeleteObject(palette);
}

// One recording sees the palette deleted before the close, the other after it. Equal bytes mean
// that the deletion left no record.
TEST(Recorder, DeletingAPaletteRecordsNothing) {
    std::vector<uint8_t> rows;
    HBITMAP bitmap = MakeBitmap(4, 4, true, &rows);
    HMETAFILE deleted = RecordFilterCalls(bitmap, 4, 4, true);
    HMETAFILE kept = RecordFilterCalls(bitmap, 4, 4, false);
    EXPECT_TRUE(MetafileBytes(deleted) == MetafileBytes(kept));
    DeleteMetaFile(deleted);
    DeleteMetaFile(kept);
    DeleteObject(bitmap);
}

TEST(Recorder, MetafileBitsAsMuchAsFits) {
    HDC recording = CreateMetaFileA(nullptr);
    SetStretchBltMode(recording, COLORONCOLOR);
    HMETAFILE metafile = CloseMetaFile(recording);
    // Header, META_SETSTRETCHBLTMODE, META_EOF.
    const uint8_t want[32] = {1, 0, 9, 0, 0, 3, 16, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                              0, 0, 4, 0, 0, 0, 7, 1, 3, 0, 3, 0, 0, 0, 0, 0};
    // A null buffer asks for the size: 18 bytes of header, 8 for the stretch mode and 6 for
    // META_EOF.
    EXPECT_EQ(GetMetaFileBitsEx(metafile, 0, nullptr), 32u);
    uint8_t bytes[40];
    // The filler shows whether a short copy writes past the 10 bytes it was allowed.
    memset(bytes, 0xCC, sizeof bytes);
    EXPECT_EQ(GetMetaFileBitsEx(metafile, 10, bytes), 10u);
    EXPECT_EQ(memcmp(bytes, want, 10), 0);
    EXPECT_EQ(bytes[10], 0xCC);
    EXPECT_EQ(GetMetaFileBitsEx(metafile, sizeof bytes, bytes), 32u);
    EXPECT_EQ(memcmp(bytes, want, 32), 0);
    EXPECT_TRUE(DeleteMetaFile(metafile));
    EXPECT_EQ(GetMetaFileBitsEx(metafile, sizeof bytes, bytes), 0u);
    EXPECT_FALSE(DeleteMetaFile(metafile));
}

// Each refusal is checked by its return value, and all those on the recording again at its close:
// had one left a record, META_EOF would not stand alone. The order matters, as many refusals
// depend on what is selected at that moment.
TEST(Recorder, RefusedCallsRecordNothing) {
    std::vector<uint8_t> rows;
    HBITMAP bitmap = MakeBitmap(2, 2, true, &rows);
    HPALETTE palette = CreateHalftonePalette();
    HDC recording = CreateMetaFileA(nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    // Nothing selected yet: the memory DC holds its 1-bit stock bitmap.
    EXPECT_FALSE(BitBlt(recording, 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
    // From here the bitmap belongs to this DC, which the next refusals rely on. The returned stock
    // bitmap is needed later to release it.
    HGDIOBJ stock = SelectObject(memory, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "one DC at a time";
    EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
    EXPECT_EQ(SelectObject(memory, palette), nullptr) << "palettes take SelectPalette";
    EXPECT_EQ(SelectObject(recording, bitmap), nullptr);
    EXPECT_FALSE(BitBlt(memory, 0, 0, 2, 2, memory, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(recording, 0, 0, 2, 2, recording, 0, 0, SRCCOPY));
    EXPECT_EQ(SetStretchBltMode(recording, 0), 0);
    // A live handle of the wrong kind, so checking merely that the object exists would not be
    // enough to refuse it.
    HDC notADc = reinterpret_cast<HDC>(palette);
    EXPECT_EQ(SetStretchBltMode(notADc, COLORONCOLOR), 0);
    EXPECT_FALSE(SetWindowExtEx(notADc, 1, 1, nullptr));
    EXPECT_EQ(SelectPalette(notADc, palette, TRUE), nullptr);
    EXPECT_EQ(RealizePalette(notADc), 0u);
    EXPECT_EQ(SelectPalette(recording, reinterpret_cast<HPALETTE>(bitmap), TRUE), nullptr);
    // The refused calls must leave the recording usable, so this close succeeds.
    HMETAFILE metafile = CloseMetaFile(recording);
    ASSERT_NE(metafile, nullptr);
    EXPECT_EQ(CloseMetaFile(recording), nullptr) << "closed once";
    EXPECT_FALSE(SetWindowOrgEx(recording, 0, 0, nullptr)) << "a closed recording";
    Wmf wmf;
    ASSERT_EQ(ParseWmf(MetafileBytes(metafile), &wmf), "");
    ASSERT_EQ(wmf.records.size(), 1u) << "META_EOF alone";
    EXPECT_EQ(wmf.objects, 0);
    // Selecting returns what was held before, which proves that the refused selections did not
    // displace the bitmap.
    EXPECT_EQ(SelectObject(memory, stock), bitmap);
    EXPECT_EQ(SelectObject(other, bitmap), stock) << "free to move once deselected";
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(bitmap)) << "a deleted DC lets go of its bitmap";
    EXPECT_FALSE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteMetaFile(metafile));
    EXPECT_TRUE(DeleteObject(palette));
    // A null name, as used in the other tests, records into memory; a file name is refused.
    EXPECT_EQ(CreateMetaFileA("picture.wmf"), nullptr) << "recordings into memory only";
}

// The live count is compared with its value at the start, so objects that exist already do not
// matter.
TEST(Recorder, ObjectsAreCountedUntilReleased) {
    uint64_t before = standin::LiveGdiObjects();
    HDC recording = CreateMetaFileA(nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    HPALETTE palette = CreateHalftonePalette();
    EXPECT_EQ(standin::LiveGdiObjects(), before + 3);
    // Stock objects are not counted and survive deletion.
    HGDIOBJ stock = GetStockObject(DEFAULT_PALETTE);
    EXPECT_EQ(stock, GetStockObject(DEFAULT_PALETTE));
    EXPECT_TRUE(DeleteObject(stock));
    // Asking for no entries returns the palette's size, which shows that the stock palette is
    // still usable.
    EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(stock), 0, 0, nullptr), 20u);
    EXPECT_EQ(standin::LiveGdiObjects(), before + 3);
    // Deleting a recording discards it.
    EXPECT_TRUE(DeleteDC(recording));
    EXPECT_EQ(CloseMetaFile(recording), nullptr);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(palette));
    // The discarded recording has to be released too, though no metafile was ever made from it.
    EXPECT_EQ(standin::LiveGdiObjects(), before);
}

}  // namespace
