#include "support/crasher_table.h"

#include <fstream>
#include <sstream>

#include "filter/module.h"

std::string CrasherFolder() { return std::string(TIFFFILTER_SOURCE_DIR) + "/tests/data/crashers/"; }

std::vector<Reproducer> ReadCrasherTable(std::string *error) {
    std::vector<Reproducer> table;
    std::ifstream in(CrasherFolder() + "expected.txt");
    if (!in) {
        *error = "cannot read expected.txt";
        return table;
    }
    std::string text;
    for (int line = 1; std::getline(in, text); line++) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Reproducer r;
        r.line = line;
        std::string extra;
        FilterResult code;
        if (!(fields >> r.file >> r.info >> r.convert >> r.import >> r.milliseconds) ||
            (fields >> extra) || r.milliseconds <= 0) {
            *error = "expected.txt line " + std::to_string(line) +
                     ": want FILE INFO CONVERT IMPORT MILLISECONDS";
            return {};
        }
        for (const std::string *name : {&r.info, &r.convert, &r.import}) {
            if (*name != "-" && !ResultCodeByName(*name, &code)) {
                *error = "expected.txt line " + std::to_string(line) + ": no result code is named " + *name;
                return {};
            }
        }
        table.push_back(r);
    }
    return table;
}

bool ResultCodeByName(const std::string &name, FilterResult *code) {
    const std::string unknown = ResultCodeName(0xFFFF);
    for (uint32_t value = 0; value <= 0xFFFF; value++) {
        FilterResult candidate = static_cast<FilterResult>(value);
        const char *candidateName = ResultCodeName(candidate);
        if (candidateName != unknown && name == candidateName) {
            *code = candidate;
            return true;
        }
    }
    return false;
}
