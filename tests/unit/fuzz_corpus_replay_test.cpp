// SPDX-License-Identifier: GPL-3.0-or-later
// Replays every seed of the fuzz corpora (fuzz/corpus/<target>/) through the fuzz targets'
// bodies, so the inputs that once exposed a fault, and the realistic transcripts, run with every
// build of the test suite, sanitizer build included, without libFuzzer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const char* target) {
    const fs::path dir = fs::path(ZEPH_SOURCE_DIR) / "fuzz" / "corpus" / target;
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzCorpusReplay : public ::testing::TestWithParam<zeph::fuzz::Target> {};

TEST_P(FuzzCorpusReplay, EverySeedPassesTheTargetsChecks) {
    const zeph::fuzz::Target target = GetParam();
    const std::vector<fs::path> files = corpusFiles(target.name);
    // A missing or emptied corpus would make this test pass without replaying anything.
    ASSERT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const fs::path& file : files) {
        const std::string input = contentsOf(file);
        const zeph::fuzz::Verdict verdict =
            target.body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        EXPECT_EQ(verdict, "") << "seed " << file.filename().string();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay, ::testing::ValuesIn(zeph::fuzz::kTargets),
                         [](const ::testing::TestParamInfo<zeph::fuzz::Target>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
