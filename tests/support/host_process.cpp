// Every test process starts as a host's process does by the time it imports:
// a cursor of its own is current and the filter has converted once, so the
// cursor resources and the fault guard's handler that the first call sets up
// exist before any test looks. A test run alone then sees what it sees after
// other tests, and each case can be its own process.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/tiff_builder.h"
#include "tifffilter.h"

namespace {

class HostProcess : public ::testing::Environment {
public:
    void SetUp() override {
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        TiffBuilder tiff;
        AddImage(tiff, ImageSpec(1, 1), {{0x80}});
        std::vector<uint8_t> file = tiff.Build();
        BitmapResult result = {nullptr, 0, 0, 0};
        ConvertBufToBmp(&result, file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_NE(result.bitmap, nullptr);
        DeleteObject(result.bitmap);
    }
};

::testing::Environment *const kHostProcess = ::testing::AddGlobalTestEnvironment(new HostProcess);

}  // namespace
