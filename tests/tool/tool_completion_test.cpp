// The bash completion offers exactly the long options the parser accepts:
// bash itself runs the completion after each command and "--".
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "option_table.h"
#include "support/tool_runner.h"

namespace {

// What the completion offers for "tifffilter WORDS --", one a line.
std::string Offered(const std::string &words) {
    ScratchDirectory dir;
    const std::string script = dir.File("complete.sh");
    FILE *file = fopen(script.c_str(), "w");
    if (file == nullptr) return "";
    fprintf(file,
            "source '%s/tools/completion/tifffilter.bash'\n"
            "COMP_WORDS=(tifffilter %s --)\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_tifffilter\n"
            "printf '%%s\\n' \"${COMPREPLY[@]}\"\n",
            TIFFFILTER_SOURCE_DIR, words.c_str());
    fclose(file);
    FILE *pipe = popen(("bash '" + script + "' 2>/dev/null").c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

TEST(ToolCompletion, OffersEveryOptionOfTheParser) {
    std::set<std::string> parsed;
    for (const struct option *o = kToolOptions; o->name != nullptr; o++)
        parsed.insert(std::string("--") + o->name + (o->has_arg == required_argument ? "=" : ""));
    std::set<std::string> offered;
    for (const char *command : {"", "info", "convert", "import"}) {
        const std::string lines = Offered(command);
        EXPECT_FALSE(lines.empty()) << command;
        for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start) offered.insert(lines.substr(start, end - start));
    }
    EXPECT_EQ(offered, parsed);
}

}  // namespace
