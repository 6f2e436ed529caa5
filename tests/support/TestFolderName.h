#pragma once
// The running test's suite and name as one part of a folder name. The names
// of parameterised tests hold "/" ("Prefix/Suite", "Name/0"), which would
// otherwise make nested folders that a removal of the innermost one leaves
// behind.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>

inline std::string CurrentTestFolderName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            c = '_';
    return std::to_string(::getpid()) + "-" + name;
}
