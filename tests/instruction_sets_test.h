// Tests that run once for each instruction set whose variants the code
// has, against the same expected results; a set this processor does not
// run is reported as skipped.
#pragma once

#include "instruction_sets.h"

#include <gtest/gtest.h>

#include <string>

namespace test {

inline std::string name_of(instruction_set set) {
    switch (set) {
    case instruction_set::plain:
        return "plain";
    case instruction_set::sse2:
        return "sse2";
    case instruction_set::avx2:
        return "avx2";
    case instruction_set::simd128: // WebAssembly's, tested in the browser
        return "simd128";
    }
    return "unknown";
}

class EachInstructionSet : public ::testing::TestWithParam<instruction_set> {
  protected:
    void SetUp() override {
        if (!runs(GetParam()))
            GTEST_SKIP() << "this processor does not run " << name_of(GetParam());
    }
    instruction_set set() const { return GetParam(); }
};

} // namespace test

#define FOR_EACH_INSTRUCTION_SET(fixture)                                                          \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        , fixture,                                                                                 \
        ::testing::Values(instruction_set::plain, instruction_set::sse2, instruction_set::avx2),   \
        [](const ::testing::TestParamInfo<instruction_set> &info) {                                \
            return test::name_of(info.param);                                                      \
        })
