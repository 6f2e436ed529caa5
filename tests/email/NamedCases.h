#pragma once
// Test tables: a case struct with a `name` prints as that name (in test
// listings and failure messages) instead of as raw bytes.
#include <ostream>

namespace {

template <class T>
    requires requires(const T& t) { t.name; }
void PrintTo(const T& value, std::ostream* os)
{
    *os << value.name;
}

}  // namespace
