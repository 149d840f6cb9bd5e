#pragma once
// Browser homes for the privacy tool's tests: small SQLite databases and
// profile folders in either layout, below a temporary home.

#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/TempFolder.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

// Where one layout puts Chrome's and Firefox's places, relative to the home.
// Both layouts, the freedesktop one with each of Firefox's places.
struct BrowserPlaces {
    const char* name;
    PrivacyScanner::Layout layout;
    std::string chrome;       // Chrome's profiles
    std::string chromeCaches; // Chrome's caches, one folder per profile
    std::string firefox;
    std::string firefoxCaches;
};

inline std::vector<BrowserPlaces> bothLayouts() {
    return {
        {"macOS", test::macPrivacyLayout(), "Library/Application Support/Google/Chrome",
         "Library/Caches/Google/Chrome", "Library/Application Support/Firefox/Profiles",
         "Library/Caches/Firefox/Profiles"},
        {"Linux", PrivacyScanner::Layout::freedesktop(), ".config/google-chrome", ".cache/google-chrome",
         ".mozilla/firefox", ".cache/mozilla/firefox"},
        // Where Firefox starts a new user.
        {"Linux, Firefox in the configuration folder", PrivacyScanner::Layout::freedesktop(), ".config/google-chrome",
         ".cache/google-chrome", ".config/mozilla/firefox", ".cache/mozilla/firefox"},
    };
}

// A SQLite file at `rel`, made by running `statements` on an empty file.
inline std::filesystem::path database(const TempFolder& home, const std::filesystem::path& rel,
                                      const std::vector<std::string>& statements) {
    auto path = home.write(rel);
    SQLiteReader(SQLiteReader::WritablePath{path}).exec(statements);
    return path;
}

// `CREATE TABLE <table> (...)` followed by `rows` numbered rows.
inline std::vector<std::string> table(const std::string& name, int rows,
                                      const std::string& columns = "id INTEGER PRIMARY KEY, value TEXT") {
    std::vector<std::string> statements{"CREATE TABLE " + name + " (" + columns + ")"};
    for (int i = 1; i <= rows; ++i)
        statements.push_back("INSERT INTO " + name + " (value) VALUES ('" + name + " " + std::to_string(i) + "')");
    return statements;
}

inline std::vector<std::string> both(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace orvo::test
