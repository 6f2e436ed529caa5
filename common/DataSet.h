#pragma once
// A result set read completely from a stored procedure: named columns, rows of
// nullable text values (the database's text form), and typed accessors that
// read a column of the current row by name.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failure reported by the database server. ErrorCode carries the code the
// programs act on: 501 login refused, 409 database missing, 1100 server not
// reachable, 601 data corruption, 0 for any other database error.
class EDatabaseError : public std::runtime_error {
public:
    EDatabaseError(int code, const std::string& message)
        : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

class TDataSet {
public:
    using Value = std::optional<std::string>;
    using Row = std::vector<Value>;

    TDataSet() = default;
    explicit TDataSet(std::vector<std::string> columns) : FColumns(std::move(columns)) {}

    // Appends a row; missing fields at its end are NULL, extra ones dropped.
    void AddRow(const Row& row);
    void AddRow(std::span<const std::optional<std::string_view>> fields);
    const std::vector<std::string>& Columns() const { return FColumns; }

    // Cursor, positioned on the first row after opening.
    int RecordCount() const { return static_cast<int>(FRows.size()); }
    bool Eof() const { return FCursor >= FRows.size(); }
    void First() { FCursor = 0; }
    void Next() { if (FCursor < FRows.size()) ++FCursor; }
    std::size_t RecNo() const { return FCursor; }

    // Column access on the current row. A missing column or a read past the
    // last row throws EDatabaseError; a NULL reads as empty, 0 or false.
    bool HasColumn(const std::string& name) const;
    bool IsNull(const std::string& name) const;
    std::string AsString(const std::string& name) const;
    int32_t AsInteger(const std::string& name) const;    // throws on non-numeric text
    bool AsBoolean(const std::string& name) const;       // "t"/"true"/"1" and "f"/"false"/"0"
    // "YYYY-MM-DD HH:MM:SS[.ffffff]" as stored; throws on other text.
    std::tm AsDateTime(const std::string& name) const;

private:
    std::optional<std::string_view> Field(const std::string& name) const;
    std::vector<std::string> FColumns;
    // Each row packed in one string, so that a long queue costs little more
    // than its text: for each column the 32-bit end of its value (the top bit
    // set for NULL), then the values one after the other.
    std::vector<std::string> FRows;
    std::size_t FCursor = 0;
};

// Conversions shared with output parameters (which arrive as text too).
int32_t ParseInteger(const std::string& text, const std::string& what);
bool ParseBoolean(const std::string& text, const std::string& what);
