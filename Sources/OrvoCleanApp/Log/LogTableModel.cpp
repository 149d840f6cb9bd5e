#include "OrvoCleanApp/Log/LogTableModel.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace orvo {

namespace {
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogTableModel::setEntries(std::vector<LogEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    // All folded paths in one buffer: a million entries make a million paths, and
    // one allocation each would cost more than the folding.
    foldedPaths_.clear();
    foldedEnds_.clear();
    foldedEnds_.reserve(entries_.size());
    outcomes_.clear();
    outcomes_.reserve(entries_.size());
    for (const auto& entry : entries_) {
        outcomes_.push_back(entry.outcome);
        const std::string& path = entry.originalPath;
        const size_t start = foldedPaths_.size();
        foldedPaths_.resize(start + path.size());
        char* to = foldedPaths_.data() + start;
        bool ascii = true;
        for (char c : path) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
            *to++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (!ascii) {
            foldedPaths_.resize(start);
            foldedPaths_ += folded(path);
        }
        foldedEnds_.push_back(foldedPaths_.size());
    }
    refilter();
    endResetModel();
}

void LogTableModel::setOutcome(std::optional<Outcome> outcome) {
    if (outcome == outcome_) return;
    beginResetModel();
    outcome_ = outcome;
    refilter();
    endResetModel();
}

void LogTableModel::setSearch(const QString& search) {
    std::string needle = folded(search.toStdString());
    if (needle == search_) return;
    beginResetModel();
    search_ = std::move(needle);
    refilter();
    endResetModel();
}

void LogTableModel::refilter() {
    visible_.clear();
    const std::string_view all(foldedPaths_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (outcome_ && outcomes_[i] != *outcome_) continue;
        if (!search_.empty()) {
            const size_t start = i == 0 ? 0 : foldedEnds_[i - 1];
            if (all.substr(start, foldedEnds_[i] - start).find(search_) == std::string_view::npos) continue;
        }
        visible_.push_back(i);
    }
}

std::string LogTableModel::folded(const std::string& text) {
    std::string made = text;
    for (char& c : made) {
        if (static_cast<unsigned char>(c) >= 0x80) return QString::fromStdString(text).toCaseFolded().toStdString();
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return made;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QString LogTableModel::timeText(const Date& time) {
    // The reader's own zone and locale; the zone stored with the entry is not used.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(time.unixSeconds() * 1000)));
    const QLocale locale;
    return locale.toString(when.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString LogTableModel::detailsText(const LogEntry& entry) {
    if (entry.reason) return QString::fromStdString(*entry.reason);
    if (entry.destination) return QString::fromStdString(*entry.destination);
    return {};
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= visible_.size()) return {};
    const LogEntry& entry = visibleEntry(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case time: return timeText(entry.time);
        case tool: return QString::fromStdString(entry.module);
        case item: return QString::fromStdString(entry.originalPath);
        case size: return QString::fromStdString(platform::formatByteCount(entry.size));
        case result: return QString::fromStdString(S::outcome(entry.outcome));
        case details: return detailsText(entry);
        default: return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == item) return QString::fromStdString(entry.originalPath);
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case time: return qt(S::logTime);
    case tool: return qt(S::logTool);
    case item: return qt(S::logItem);
    case size: return qt(S::colSize);
    case result: return qt(S::logResult);
    case details: return qt(S::logDetails);
    default: return {};
    }
}

} // namespace orvo
