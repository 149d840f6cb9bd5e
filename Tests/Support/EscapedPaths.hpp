#pragma once
// A path as the files that name one must write it. Fixtures name paths inside the
// test's temporary folder, which may hold a space or any other letter (TMPDIR is
// the user's choice), so a fixture never writes such a path bare.

#include <cstdio>
#include <string>
#include <string_view>

namespace orvo::test {

// `text` with every byte percent-escaped but ASCII letters, digits and `keep`.
inline std::string percentEscaped(std::string_view text, std::string_view keep) {
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// A trash info file's Path= value: every byte but the unreserved ones and "/"
// percent-escaped, as URIs are.
inline std::string trashInfoPath(std::string_view path) { return percentEscaped(path, "-_.~/"); }

// A local path as a file URL ("file:///..."): every byte percent-escaped but
// the unreserved ones and those a URI's path may hold as they are ("/", ":",
// "@" and the sub-delimiters, the quote among them).
inline std::string fileURL(std::string_view path) { return "file://" + percentEscaped(path, "-_.~/:@!$&'()*+,;="); }

// A word of shell text that the shell reads back as exactly `text`: in single
// quotes, each single quote inside written as '\''.
inline std::string shellWord(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// One argument of a desktop entry's Exec value, as written in the file: in double
// quotes, with " ` $ and \ escaped by a backslash, and then every backslash
// doubled, since the file's own escapes are undone before the quotes are read.
inline std::string execArgument(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\') out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$') out += std::string("\\\\") + c;
        else out += c;
    }
    return out + "\"";
}

// A mount point or source in /proc/self/mountinfo: space, tab, newline and
// backslash written as octal escapes.
inline std::string mountInfoField(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == ' ') out += "\\040";
        else if (c == '\t') out += "\\011";
        else if (c == '\n') out += "\\012";
        else if (c == '\\') out += "\\134";
        else out += c;
    }
    return out;
}

} // namespace orvo::test
