// Another program's SQLite file, opened the way we open them: read-only and immutable.
#include "FuzzSupport.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"

using namespace orvo;

namespace {
// Wraps a table name read from the fuzzed file in double quotes, doubling inner quotes, so a"b
// becomes "a""b" and stays one identifier.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto file = fuzz::writeFile("database.sqlite", fuzz::text(data, size));
    try {
        SQLiteReader reader(file);
        // Four tables and sixteen rows each bound the work a large fuzzed schema can cause.
        auto tables = reader.rows("SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 4");
        for (const auto& row : tables)
            if (!row.empty() && row[0]) (void)reader.rows("SELECT * FROM " + quoted(*row[0]) + " LIMIT 16");
    } catch (const UserError&) {
    }
    return 0;
}
