// SPDX-License-Identifier: GPL-3.0-or-later
// The libFuzzer entry of one fuzz target: ZEPH_FUZZ_BODY names its body (targets.hpp). A broken
// check is a finding like a crash: it is printed and the process aborts.

#include <cstdio>
#include <cstdlib>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zeph::fuzz::Verdict verdict = zeph::fuzz::ZEPH_FUZZ_BODY(data, size);
    if (!verdict.empty()) {
        std::fprintf(stderr, "==fuzz check failed== %s\n", verdict.c_str());
        std::abort();
    }
    return 0;
}
