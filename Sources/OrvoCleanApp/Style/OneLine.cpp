/*
 * Turns UTF-8 text into a single printable line, writing each control character as a visible
 * escape so the output never breaks across lines.
 */
#include "OrvoCleanApp/Style/OneLine.hpp"

namespace orvo {

QString oneLine(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString line;
    line.reserve(whole.size());
    for (const QChar c : whole) {
        const char16_t code = c.unicode();
        // Only code units below 0x20 and DEL are escaped, all others passing unchanged; for
        // example 0x1B becomes "\x1B".
        if (code >= 0x20 && code != 0x7f) {
            line += c;
            continue;
        }
        switch (code) {
        case u'\n': line += QStringLiteral("\\n"); break;
        case u'\r': line += QStringLiteral("\\r"); break;
        case u'\t': line += QStringLiteral("\\t"); break;
        case u'\0': line += QStringLiteral("\\0"); break;
        default: line += QString::asprintf("\\x%02X", unsigned(code));
        }
    }
    return line;
}

} // namespace orvo
