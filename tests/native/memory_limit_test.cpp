// Memory that runs out. The stand-in fails as Win32 does, with null results,
// so that a conversion too large for the address space ends in
// FILTER_ERR_NO_MEMORY instead of ending the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/convert.h"
#include "support/sanitizer.h"
#include "support/test_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"

namespace {

// As `ulimit -v 1500000`: room for the 85 MB raster of the claim below, not
// for its 2 GB bitmap.
const rlim_t kAddressSpace = 1500000ull * 1024;

// 124 bytes claiming 26000 x 26000 pixels at 1 bit, in one strip that the
// file ends inside: it decodes, and its 24-bit bitmap needs 2,028,000,000
// bytes, which fits a DIB section's limit but not the address space.
std::vector<uint8_t> GigapixelClaim() {
    TiffBuilder tiff;
    AddImage(tiff, ImageSpec(26000, 26000).Bits(1).WhiteIsZero(), {{0}});
    return tiff.Build();
}

// How a child process ended: its exit status, or 128 + the signal.
int Ending(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

TEST(MemoryLimit, ABitmapBeyondTheAddressSpaceIsNoMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves the address space";
    std::vector<uint8_t> file = GigapixelClaim();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit = {kAddressSpace, kAddressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        BitmapResult record;
        FilterResult result =
            ConvertBufferToBitmap(&record, file.data(), static_cast<uint32_t>(file.size()));
        if (result == FILTER_OK) _exit(11);
        _exit(result == FILTER_ERR_NO_MEMORY && record.bitmap == nullptr ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // 11: the bitmap was made after all; 12: another code; 128 + 6: aborted.
    EXPECT_EQ(Ending(status), 0);
}

TEST(MemoryLimit, TheToolReportsNoMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves the address space";
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string in = scratch.File("claim.tif");
    std::string out = scratch.File("claim.bmp");
    std::string messages = scratch.File("stderr.txt");
    ASSERT_TRUE(WriteWholeFile(in, GigapixelClaim()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit = {kAddressSpace, kAddressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        int errors = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors < 0 || dup2(errors, 2) < 0) _exit(10);
        execl(TIFFFILTER_TOOL, TIFFFILTER_TOOL, "convert", in.c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Ending(status), 1);
    EXPECT_FALSE(PathExists(out));
    std::vector<uint8_t> said = ReadWholeFile(messages);
    EXPECT_NE(std::string(said.begin(), said.end()).find("FILTER_ERR_NO_MEMORY (5311)"),
              std::string::npos);
}

}  // namespace
