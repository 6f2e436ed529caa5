/*
 * Keeps a result set in compact form and converts its text values when they are read. AddRow packs
 * a row into one string, and Field finds a value in the row under the cursor; the typed accessors
 * go through Field and convert what it returns. AddRow and Field rely on the same layout, so a
 * change to one needs the matching change in the other.
 */
#include "common/DataSet.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
long DaysFromCivil(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Taking off 399 first makes the division round down for negative years, which keeps yoe
    // within 0 to 399.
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
    // days % 7 can be as low as -6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
    // Thursday; day -1 gives 3, Wednesday.
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
}

// Leaves 31 bits for the offset, hence the size limit in AddRow.
constexpr uint32_t kNullBit = 0x80000000u;

}  // namespace

void TDataSet::AddRow(const Row& row)
{
    // The views only borrow the text of row; packing copies it before this returns.
    std::vector<std::optional<std::string_view>> fields(row.begin(), row.end());
    AddRow(fields);
}

void TDataSet::AddRow(std::span<const std::optional<std::string_view>> fields)
{
    const std::size_t columns = FColumns.size();
    const std::size_t header = columns * sizeof(uint32_t);
    std::size_t size = header;
    for (std::size_t c = 0; c < columns && c < fields.size(); ++c)
        size += fields[c] ? fields[c]->size() : 0;
    if (size - header >= kNullBit)
        throw EDatabaseError(0, "A row of more than 2 GB cannot be read");
    std::string packed(size, '\0');
    uint32_t end = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        const bool present = c < fields.size() && fields[c];
        if (present) {
            std::memcpy(packed.data() + header + end, fields[c]->data(), fields[c]->size());
            end += static_cast<uint32_t>(fields[c]->size());
        }
        // A NULL repeats the running end, so the next column still starts correctly: "ab", NULL,
        // "cde" have the ends 2, 2 with the bit, and 5. An empty string repeats the end without
        // the bit and so stays distinct from NULL.
        const uint32_t mark = present ? end : end | kNullBit;
        std::memcpy(packed.data() + c * sizeof(uint32_t), &mark, sizeof mark);
    }
    FRows.push_back(std::move(packed));
}

bool TDataSet::HasColumn(const std::string& name) const
{
    return std::find(FColumns.begin(), FColumns.end(), name) != FColumns.end();
}

// The view points into the packed row and may dangle once a row is added, so the accessors copy
// the text. An unknown column is reported before a missing row, even on an empty set.
std::optional<std::string_view> TDataSet::Field(const std::string& name) const
{
    auto it = std::find(FColumns.begin(), FColumns.end(), name);
    if (it == FColumns.end())
        throw EDatabaseError(0, "Column not found: " + name);
    if (Eof())
        throw EDatabaseError(0, "No current row to read column " + name);
    const std::size_t column = static_cast<std::size_t>(it - FColumns.begin());
    const std::string& packed = FRows[FCursor];
    auto endOf = [&packed](std::size_t c) {
        uint32_t mark;
        std::memcpy(&mark, packed.data() + c * sizeof(uint32_t), sizeof mark);
        return mark;
    };
    const uint32_t mark = endOf(column);
    if (mark & kNullBit)
        return std::nullopt;
    // The previous column may be NULL, so its bit is masked off before its end serves as this
    // start.
    const uint32_t start = column == 0 ? 0 : endOf(column - 1) & ~kNullBit;
    return std::string_view(packed).substr(FColumns.size() * sizeof(uint32_t) + start, mark - start);
}

bool TDataSet::IsNull(const std::string& name) const { return !Field(name).has_value(); }

std::string TDataSet::AsString(const std::string& name) const
{
    const auto v = Field(name);
    return v ? std::string(*v) : std::string();
}

int32_t TDataSet::AsInteger(const std::string& name) const
{
    const auto v = Field(name);
    return v ? ParseInteger(std::string(*v), name) : 0;
}

bool TDataSet::AsBoolean(const std::string& name) const
{
    const auto v = Field(name);
    return v ? ParseBoolean(std::string(*v), name) : false;
}

std::tm TDataSet::AsDateTime(const std::string& name) const
{
    std::tm tm{};
    const auto field = Field(name);
    // NULL gives a zeroed tm, recognisable by tm_mday 0, which no calendar date has.
    if (!field)
        return tm;
    const std::string v(*field);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int n = std::sscanf(v.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    // Three numbers are a date alone, read as midnight; six include the time, and a fraction after
    // the seconds is ignored. A time without seconds is refused.
    if (n != 3 && n != 6)
        throw EDatabaseError(0, "'" + v + "' is not a valid date and time in column " + name);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Leaves it to mktime to work out whether daylight saving time applies.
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
    // from_chars accepts neither leading blanks nor a plus sign, hence the skipping above. It must
    // consume the whole text: "12a" stops early and throws, as does 2147483648, which exceeds 32
    // bits.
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
    // Other spellings, and empty text, throw instead of passing for false.
    throw EDatabaseError(0, "'" + text + "' is not a valid boolean value for " + what);
}
