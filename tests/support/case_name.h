// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The name printer of a table of cases: each case's `name` member is its
// test's name, as INSTANTIATE_TEST_SUITE_P's last argument
// (test_support::by_case_name{}).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct by_case_name {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace test_support
