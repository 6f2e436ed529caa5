#include "DataSet.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Weekday and day of the year, for locale formats that show them. Worked out
// from the date alone: no time-zone look-up for every row read.
void FillWeekdayAndYearDay(std::tm& tm)
{
    const int year = tm.tm_year + 1900;
    const long days = DaysFromCivil(year, tm.tm_mon + 1, tm.tm_mday);
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
}

}  // namespace

void TDataSet::AddRow(Row row)
{
    row.resize(FColumns.size());
    FRows.push_back(std::move(row));
}

bool TDataSet::HasColumn(const std::string& name) const
{
    return std::find(FColumns.begin(), FColumns.end(), name) != FColumns.end();
}

const TDataSet::Value& TDataSet::Field(const std::string& name) const
{
    auto it = std::find(FColumns.begin(), FColumns.end(), name);
    if (it == FColumns.end())
        throw EDatabaseError(0, "Column not found: " + name);
    if (Eof())
        throw EDatabaseError(0, "No current row to read column " + name);
    return FRows[FCursor][static_cast<std::size_t>(it - FColumns.begin())];
}

bool TDataSet::IsNull(const std::string& name) const { return !Field(name).has_value(); }

std::string TDataSet::AsString(const std::string& name) const
{
    const Value& v = Field(name);
    return v ? *v : std::string();
}

int32_t TDataSet::AsInteger(const std::string& name) const
{
    const Value& v = Field(name);
    return v ? ParseInteger(*v, name) : 0;
}

bool TDataSet::AsBoolean(const std::string& name) const
{
    const Value& v = Field(name);
    return v ? ParseBoolean(*v, name) : false;
}

std::tm TDataSet::AsDateTime(const std::string& name) const
{
    std::tm tm{};
    const Value& v = Field(name);
    if (!v)
        return tm;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int n = std::sscanf(v->c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n != 3 && n != 6)
        throw EDatabaseError(0, "'" + *v + "' is not a valid date and time in column " + name);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    FillWeekdayAndYearDay(tm);
    return tm;
}

int32_t ParseInteger(const std::string& text, const std::string& what)
{
    int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    while (first < last && *first == ' ') ++first;
    if (first < last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last)
        throw EDatabaseError(0, "'" + text + "' is not a valid integer value for " + what);
    return value;
}

bool ParseBoolean(const std::string& text, const std::string& what)
{
    if (text == "t" || text == "true" || text == "1" || text == "TRUE" || text == "True")
        return true;
    if (text == "f" || text == "false" || text == "0" || text == "FALSE" || text == "False")
        return false;
    throw EDatabaseError(0, "'" + text + "' is not a valid boolean value for " + what);
}
